#pragma once
// Small readers over the platform accessibility interface, so that missing
// values, wrong types, errors and geometry decoding follow one set of rules
// everywhere. None of them throws: a failed read is "no value". Stateless;
// any thread. Each call may block up to the messaging time-out.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXValue.h"

namespace orvik::Accessibility {

using platform::AXElement;
using platform::AXValue;
using Values = std::map<std::string, AXValue>;

// The process-wide messaging time-out every reader of other applications
// sets first, so that one unresponsive application costs about a second.
inline constexpr float kMessagingTimeout = 1.0f;
void setGlobalMessagingTimeout();

std::optional<AXElement> element(const AXElement& of, const std::string& attribute);
std::vector<AXElement> elements(const AXElement& of, const std::string& attribute);
std::optional<std::string> string(const AXElement& of, const std::string& attribute);
// "AXPosition" and "AXSize"; none unless both decode and the size is positive.
std::optional<platform::Rect> frame(const AXElement& of);

// One multi-attribute read. Attributes the element lacks or has no value for
// are left out; any other failure voids the whole read unless allowPartial.
std::optional<Values> readValues(const AXElement& of, const std::vector<std::string>& attributes, bool allowPartial);
// The frame in a readValues result, whatever its size.
std::optional<platform::Rect> frame(const Values& values);

}  // namespace orvik::Accessibility
