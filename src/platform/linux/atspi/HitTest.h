#pragma once
// The deepest element of an application under a screen point.
#include "platform/linux/atspi/Node.h"

namespace orvik::atspi {

platform::AXError hitTest(Context& context, Node& application, float x, float y, platform::AXElement& out);

}  // namespace orvik::atspi
