#pragma once
// The window lookups the picture commands need from the app-* model: the
// window-server number of an application's window, and the window an
// "app-screenshot" names. Kept to exactly what pictures use; the app-* model
// owns the full window record (AppWindow) and the canvas mapping.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/AXValue.h"
#include "support/Json.h"

namespace orvik::ScreenWindows {

struct Window {
  platform::AXElement element;
  uint32_t number = 0;
  platform::Rect frame;
  std::optional<std::string> title;
  std::optional<std::string> subrole;

  // {"id", "x", "y", "width", "height", "title" when non-empty, "subrole" when present}.
  support::Json described() const;
};

// The window-server number of the process's on-screen window whose bounds
// lie within 1 point of `frame`.
std::optional<uint32_t> windowNumber(pid_t pid, const platform::Rect& frame);

// The window with that number, or without one the first standard window
// (else the first usable one). Throws Refusal "window_not_found" or
// "no_window".
Window resolve(pid_t pid, std::optional<int64_t> id);

}  // namespace orvik::ScreenWindows
