#pragma once
// Action names of an element and performing one (Action.DoAction).
#include <string>
#include <vector>

#include "platform/linux/atspi/Node.h"

namespace orvik::atspi {

platform::AXError actionNames(Context& context, Node& node, std::vector<std::string>& out);
platform::AXError perform(Context& context, Node& node, const std::string& action);

}  // namespace orvik::atspi
