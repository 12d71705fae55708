#pragma once
// The mouse buttons an app-* request names, and the platform button number
// and event types each one posts.
#include <cstdint>
#include <optional>
#include <string>

namespace orvik {

enum class MouseButton { Left, Right, Middle };

struct MouseButtonEvents {
  uint32_t number;
  uint32_t down;
  uint32_t dragged;
  uint32_t up;
};

// "left", "right", "middle"; none for any other name.
std::optional<MouseButton> mouseButtonNamed(const std::string& name);
MouseButtonEvents eventsOf(MouseButton button);

}  // namespace orvik
