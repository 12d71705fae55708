#pragma once
// Attribute reads by name: the facts each attribute needs are read in one
// batch for all the attributes asked at once (a second batch for those that
// depend on the element's role when it is not known yet), then decoded.
#include <string>
#include <vector>

#include "platform/linux/atspi/Node.h"

namespace orvik::atspi {

// One result per name: the value, or an AXErrorValue box. Returns
// kCannotComplete when the application did not answer in time.
platform::AXError readAttributes(Context& context, Node& node, const std::vector<std::string>& names,
                                 std::vector<platform::AXValue>& out);

// The system-wide element's attributes ("AXFocusedApplication",
// "AXFocusedUIElement").
platform::AXError readSystemWide(Context& context, const std::string& name, platform::AXValue& out);

}  // namespace orvik::atspi
