/*
 * Turns D-Bus error names into faults and faults into the error codes callers see: classifyName
 * matches a name exactly against a fixed table, and axError maps each fault to one code, letting
 * the caller choose the code for an unsupported one.
 */
#include "platform/linux/atspi/BusError.h"

#include <cstring>

namespace orvik::atspi {

Fault classifyName(const char* name) {
  static constexpr struct {
    const char* name;
    Fault fault;
  } kNames[] = {
      {"org.freedesktop.DBus.Error.UnknownObject", Fault::Gone},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", Fault::Gone},
      {"org.freedesktop.DBus.Error.ServiceUnknown", Fault::Gone},
      {"org.freedesktop.DBus.Error.UnknownMethod", Fault::Unsupported},
      {"org.freedesktop.DBus.Error.UnknownInterface", Fault::Unsupported},
      {"org.freedesktop.DBus.Error.UnknownProperty", Fault::Unsupported},
      // GDBus answers a Properties.Get of a property it does not know so.
      {"org.freedesktop.DBus.Error.InvalidArgs", Fault::Unsupported},
      {"org.freedesktop.DBus.Error.NoReply", Fault::TimedOut},
      {"org.freedesktop.DBus.Error.Timeout", Fault::TimedOut},
      {"org.freedesktop.DBus.Error.TimedOut", Fault::TimedOut},
  };
  // A null name, like any name not in the table, counts as a plain failure.
  if (!name) return Fault::Failed;
  for (const auto& entry : kNames) {
    if (std::strcmp(name, entry.name) == 0) return entry.fault;
  }
  return Fault::Failed;
}

platform::AXError axError(Fault fault, platform::AXError unsupported) {
  namespace ax = platform::ax;
  switch (fault) {
    case Fault::None:
      return ax::kSuccess;
    case Fault::Gone:
      return ax::kInvalidUIElement;
    case Fault::Unsupported:
      return unsupported;
    case Fault::TimedOut:
      return ax::kCannotComplete;
    case Fault::Failed:
      return ax::kFailure;
  }
  // Reached only for a value outside the enumeration, which still reads as a failure.
  return ax::kFailure;
}

}  // namespace orvik::atspi
