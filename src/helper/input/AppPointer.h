#pragma once
// Pointer gestures in another application's window without moving the
// user's pointer: synthetic mouse and scroll events posted to that process
// only, addressed to the window; scrolling tries the scroll area's
// accessibility first. Runs on the request queue.
#include <optional>

#include "helper/apps/AppWindow.h"
#include "helper/input/MouseButton.h"
#include "helper/input/ScrollDirection.h"
#include "helper/protocol/Fields.h"
#include "platform/AXValue.h"
#include "platform/Events.h"
#include "support/Json.h"

namespace orvik::AppPointer {

using support::Json;

// Every synthetic event of the family comes from one private source.
inline constexpr platform::EventSourceState source = platform::EventSourceState::Private;
inline constexpr int kDragSteps = 12;
inline constexpr int kScrollAreaSearch = 13;  // the element and 12 ancestors
inline constexpr int kLinesPerUnit = 3;

// The screen point of an aim: a canvas point in the window
// ("outside_window"), or the centre of the element's frame, which must lie
// inside the window ("element_offscreen").
platform::Point place(const Aim& aim, const std::optional<platform::AXElement>& element, const AppWindow& window);

// Posts one mouse event of `type` at `at` with the click state and the
// window fields; an event that cannot be created is skipped.
void postMouse(pid_t pid, const AppWindow& window, uint32_t type, platform::Point at, uint32_t button, int64_t clickState);

Json drag(pid_t pid, std::optional<int64_t> window, const Aim& from, const Aim& to, MouseButton button);
Json move(pid_t pid, std::optional<int64_t> window, const Aim& aim);
Json scroll(pid_t pid, std::optional<int64_t> window, const Aim& aim, ScrollDirection direction, int64_t amount);

// The nearest "AXScrollArea" among the element and its ancestors.
std::optional<platform::AXElement> scrollArea(const platform::AXElement& around);
// Moves the area's scroll bar by a tenth of the view per unit.
bool moveBar(const platform::AXElement& area, ScrollDirection direction, int64_t amount);
// Performs the area's page-scroll action ⌈amount / 10⌉ times (at least once).
bool page(const platform::AXElement& area, ScrollDirection direction, int64_t amount);

}  // namespace orvik::AppPointer
