#pragma once
// Small readers over the platform accessibility interface, so that missing
// values, wrong types, errors and geometry decoding follow one set of rules
// everywhere. None of them throws: a failed read is "no value". Stateless;
// any thread. Each call may block up to the messaging time-out.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXValue.h"
#include "platform/Accessibility.h"

namespace orvik::AXRead {

using platform::AXElement;
using platform::AXValue;
using Values = std::map<std::string, AXValue>;

// The process-wide messaging time-out every reader of other applications
// sets first, so that one unresponsive application costs about a second.
inline constexpr float kMessagingTimeout = 1.0f;
void setGlobalMessagingTimeout();

// Opens a walk over the tree under `root` (see Accessibility::beginWalk):
// keep it while visiting the tree element by element, on this thread.
std::unique_ptr<platform::AXWalk> walking(const AXElement& root);
// Opens a walk with no tree behind it, for a short run of reads on this
// thread (a list, then a read of each member) that may share what was
// fetched together.
std::unique_ptr<platform::AXWalk> glancing();

std::optional<AXElement> element(const AXElement& of, const std::string& attribute);
std::vector<AXElement> elements(const AXElement& of, const std::string& attribute);
std::optional<std::string> string(const AXElement& of, const std::string& attribute);
// The absolute text of a URL value.
std::optional<std::string> url(const AXElement& of, const std::string& attribute);
// The element's action names; none when they cannot be read.
std::vector<std::string> actionNames(const AXElement& of);
// Whether `action` is among the element's action names.
bool offers(const AXElement& of, const std::string& action);
// Geometry an application reports is believed only within what screens can
// show: every coordinate and size finite and within ±kLargestCoordinate
// points. Anything else, as a zero size, is no frame (and so no window).
inline constexpr double kLargestCoordinate = 1e7;
// The element reader also wants each side at least this long: nothing
// smaller can be seen or aimed at, and a window's canvas scale stays finite.
inline constexpr double kSmallestExtent = 0.01;

// "AXPosition" and "AXSize"; none unless both decode, are believable and the
// size is at least kSmallestExtent on each side.
std::optional<platform::Rect> frame(const AXElement& of);

// One multi-attribute read. Attributes the element lacks or has no value for
// are left out; any other failure voids the whole read unless allowPartial.
std::optional<Values> readValues(const AXElement& of, const std::vector<std::string>& attributes, bool allowPartial);
// The application's focused window, then every one of its windows, in one
// read; the focused one may appear twice.
std::vector<AXElement> windowsFocusedFirst(const AXElement& application);

// string, element and elements over a readValues result.
std::optional<std::string> string(const Values& values, const std::string& attribute);
std::optional<AXElement> element(const Values& values, const std::string& attribute);
std::vector<AXElement> elements(const Values& values, const std::string& attribute);
// frame(of) over a readValues result.
std::optional<platform::Rect> sizedFrame(const Values& values);
// The frame in a readValues result, whatever the sign or size of its extent,
// as long as it is believable.
std::optional<platform::Rect> frame(const Values& values);

}  // namespace orvik::AXRead
