/*
 * Maps request names to buttons, and buttons to the button number and the down, dragged and up
 * event types they post.
 */
#include "helper/input/MouseButton.h"

#include "platform/Events.h"

namespace orvik {

std::optional<MouseButton> mouseButtonNamed(const std::string& name) {
  if (name == "left") return MouseButton::Left;
  if (name == "right") return MouseButton::Right;
  if (name == "middle") return MouseButton::Middle;
  return std::nullopt;
}

MouseButtonEvents eventsOf(MouseButton button) {
  using namespace platform::event_type;
  switch (button) {
    case MouseButton::Right: return {1, kRightMouseDown, kRightMouseDragged, kRightMouseUp};
    case MouseButton::Middle: return {2, kOtherMouseDown, kOtherMouseDragged, kOtherMouseUp};
    // Left falls through to the final return, which also answers any value outside the
    // enumeration.
    case MouseButton::Left: break;
  }
  return {0, kLeftMouseDown, kLeftMouseDragged, kLeftMouseUp};
}

}  // namespace orvik
