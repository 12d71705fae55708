#pragma once
// Which attributes can be set and setting them: text through EditableText,
// numbers through Value, focus through Component, the text selection and
// caret through Text.
#include <string>

#include "platform/linux/atspi/Node.h"

namespace orvik::atspi {

platform::AXError isSettable(Context& context, Node& node, const std::string& name, bool& out);
platform::AXError writeAttribute(Context& context, Node& node, const std::string& name, const platform::AXValue& value);

}  // namespace orvik::atspi
