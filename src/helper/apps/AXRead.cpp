/*
 * Wraps the platform accessibility port in readers that turn every failed call, mismatched value
 * type or unbelievable geometry into an empty result rather than an error. The single-attribute
 * readers go through read, which makes one copyAttributeValue call each time. readValues instead
 * fetches many attributes in one copyMultipleAttributeValues call and returns a map. The Values
 * overloads then decode that map without further calls. No state is kept here beyond the
 * process-wide messaging time-out that setGlobalMessagingTimeout sets.
 */
#include "helper/apps/AXRead.h"

#include <algorithm>
#include <cmath>

#include "platform/Accessibility.h"
#include "platform/Platform.h"

namespace orvik::AXRead {
namespace {

namespace ax = platform::ax;

// The accessibility service is fetched from platform::get on each call; nothing here holds on to
// it.
platform::Accessibility& port() { return platform::get<platform::Accessibility>(); }

// Any status other than kSuccess, including an attribute the element lacks, becomes nullopt;
// callers then check the value's type themselves.
std::optional<AXValue> read(const AXElement& of, const std::string& attribute) {
  AXValue value;
  if (port().copyAttributeValue(of, attribute, value) != ax::kSuccess) return std::nullopt;
  return value;
}

std::optional<platform::Rect> believable(const platform::Rect& rect) {
  for (double v : {rect.x, rect.y, rect.width, rect.height}) {
    if (!(std::fabs(v) <= kLargestCoordinate)) return std::nullopt;  // NaN fails too
  }
  return rect;
}

}  // namespace

void setGlobalMessagingTimeout() {
  auto& accessibility = port();
  // Set on the system-wide element so that it applies to every later call into any application.
  accessibility.setMessagingTimeout(accessibility.systemWide(), kMessagingTimeout);
}

// The caller holds the returned walk while it visits the tree, as AppState::read does once per
// root.
std::unique_ptr<platform::AXWalk> walking(const AXElement& root) { return port().beginWalk(root); }

// Rooted at the system-wide element; AppWindow::all holds one across its window list and its
// per-window reads.
std::unique_ptr<platform::AXWalk> glancing() { return port().beginWalk(port().systemWide()); }

std::optional<AXElement> element(const AXElement& of, const std::string& attribute) {
  auto value = read(of, attribute);
  if (!value) return std::nullopt;
  if (const auto* e = value->get<AXElement>()) return *e;
  return std::nullopt;
}

// All or nothing: a missing attribute, a non-array value or a single non-element item yields an
// empty vector. Example: [element, string, element] returns {}, not the two elements.
std::vector<AXElement> elements(const AXElement& of, const std::string& attribute) {
  auto value = read(of, attribute);
  std::vector<AXElement> result;
  const auto* array = value ? value->get<platform::AXArray>() : nullptr;
  if (!array) return result;
  result.reserve(array->size());
  for (const auto& item : *array) {
    const auto* e = item.get<AXElement>();
    if (!e) return {};
    result.push_back(*e);
  }
  return result;
}

std::optional<std::string> string(const AXElement& of, const std::string& attribute) {
  auto value = read(of, attribute);
  if (!value) return std::nullopt;
  if (const auto* text = value->get<std::string>()) return *text;
  return std::nullopt;
}

std::optional<std::string> url(const AXElement& of, const std::string& attribute) {
  auto value = read(of, attribute);
  if (!value) return std::nullopt;
  // Only the absolute text is kept; any other value type gives nullopt.
  if (const auto* address = value->get<platform::AXURL>()) return address->absolute;
  return std::nullopt;
}

std::vector<std::string> actionNames(const AXElement& of) {
  std::vector<std::string> names;
  // On failure an empty list is returned, discarding anything already written into names.
  if (port().copyActionNames(of, names) != ax::kSuccess) return {};
  return names;
}

// Each call reads the action names again, so testing several actions costs one call apiece.
bool offers(const AXElement& of, const std::string& action) {
  auto names = actionNames(of);
  return std::find(names.begin(), names.end(), action) != names.end();
}

namespace {

// Rejects a missing part and any side shorter than kSmallestExtent, including zero, negative and
// NaN sides, before the bounds check. Example: width 0.005 fails and width 0.01 passes.
std::optional<platform::Rect> sized(const platform::Point* point, const platform::Size* extent) {
  if (!point || !extent || !(extent->width >= kSmallestExtent) || !(extent->height >= kSmallestExtent)) {
    return std::nullopt;
  }
  return believable(platform::Rect{point->x, point->y, extent->width, extent->height});
}

}  // namespace

std::optional<platform::Rect> frame(const AXElement& of) {
  // AXSize is asked for only after a position has decoded, so an element without a position costs
  // one call.
  auto position = read(of, "AXPosition");
  const auto* point = position ? position->get<platform::Point>() : nullptr;
  if (!point) return std::nullopt;
  auto size = read(of, "AXSize");
  return sized(point, size ? size->get<platform::Size>() : nullptr);
}

// Same type rule as the element-based string, applied to a map readValues already filled, so no
// call is made.
std::optional<std::string> string(const Values& values, const std::string& attribute) {
  auto it = values.find(attribute);
  if (it == values.end()) return std::nullopt;
  if (const auto* text = it->second.get<std::string>()) return *text;
  return std::nullopt;
}

std::optional<AXElement> element(const Values& values, const std::string& attribute) {
  auto it = values.find(attribute);
  if (it == values.end()) return std::nullopt;
  if (const auto* e = it->second.get<AXElement>()) return *e;
  return std::nullopt;
}

std::vector<AXElement> elements(const Values& values, const std::string& attribute) {
  auto it = values.find(attribute);
  const auto* array = it == values.end() ? nullptr : it->second.get<platform::AXArray>();
  std::vector<AXElement> result;
  if (!array) return result;
  for (const auto& item : *array) {
    const auto* e = item.get<AXElement>();
    if (!e) return {};
    result.push_back(*e);
  }
  return result;
}

std::vector<AXElement> windowsFocusedFirst(const AXElement& application) {
  // Both attributes come from one read with allowPartial set, so a failed AXFocusedWindow still
  // leaves the AXWindows list. The focused window is not removed from the list; AppWindow::all
  // drops the repeat.
  auto listed = readValues(application, {"AXFocusedWindow", "AXWindows"}, true).value_or(Values{});
  std::vector<AXElement> windows;
  if (auto focused = element(listed, "AXFocusedWindow")) windows.push_back(*focused);
  for (const auto& window : elements(listed, "AXWindows")) windows.push_back(window);
  return windows;
}

// Needs both keys, then applies the same extent and bounds checks as the element-based frame.
std::optional<platform::Rect> sizedFrame(const Values& values) {
  auto position = values.find("AXPosition");
  auto size = values.find("AXSize");
  if (position == values.end() || size == values.end()) return std::nullopt;
  return sized(position->second.get<platform::Point>(), size->second.get<platform::Size>());
}

// Each reply is matched to its name by index, so a reply whose length differs from the request is
// rejected. An error entry is skipped when allowPartial is set, or when its code is
// kAttributeUnsupported or kNoValue. An unreadable code counts as kFailure. Any other error voids
// the read. Example: with allowPartial false, AXTitle with kNoValue is just left out, but an
// AXSize with kFailure returns nullopt.
std::optional<Values> readValues(const AXElement& of, const std::vector<std::string>& attributes, bool allowPartial) {
  std::vector<AXValue> values;
  if (port().copyMultipleAttributeValues(of, attributes, values) != ax::kSuccess) return std::nullopt;
  if (values.size() != attributes.size()) return std::nullopt;
  Values result;
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (const auto* error = values[i].get<platform::AXErrorValue>()) {
      platform::AXError code = error->readable ? error->code : ax::kFailure;
      if (allowPartial || code == ax::kAttributeUnsupported || code == ax::kNoValue) continue;
      return std::nullopt;
    }
    result[attributes[i]] = std::move(values[i]);
  }
  return result;
}

// Only the bounds check applies: zero or negative extents pass, unlike sizedFrame.
// AppState::fields uses this one for element records.
std::optional<platform::Rect> frame(const Values& values) {
  auto position = values.find("AXPosition");
  auto size = values.find("AXSize");
  if (position == values.end() || size == values.end()) return std::nullopt;
  const auto* point = position->second.get<platform::Point>();
  const auto* extent = size->second.get<platform::Size>();
  if (!point || !extent) return std::nullopt;
  return believable(platform::Rect{point->x, point->y, extent->width, extent->height});
}

}  // namespace orvik::AXRead
