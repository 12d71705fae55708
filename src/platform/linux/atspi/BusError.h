#pragma once
// How a failed accessibility-bus call reads as an accessibility error code.
#include "platform/AXValue.h"

namespace orvik::atspi {

enum class Fault {
  None,
  Gone,         // the object or its application no longer exists
  Unsupported,  // the object lacks the interface, method or property
  TimedOut,     // no answer within the messaging time-out
  Failed,       // anything else
};

// The fault a D-Bus error name stands for: a reply's error, or one the
// connection makes up for a call that got no reply in time or whose
// connection closed (NoReply).
Fault classifyName(const char* name);

// The code a caller sees. `unsupported` is the code for Fault::Unsupported,
// which differs for attributes and actions.
platform::AXError axError(Fault fault, platform::AXError unsupported = platform::ax::kAttributeUnsupported);

}  // namespace orvik::atspi
