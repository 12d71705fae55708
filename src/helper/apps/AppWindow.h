#pragma once
// One top-level window of another application, tied to its window-server
// number, and its place in the canvas (helper/apps/Canvas.h) that every
// app-* coordinate lives in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AXValue.h"
#include "platform/Geometry.h"
#include "support/Json.h"

namespace orvik {

struct AppWindow {
  platform::AXElement element;
  uint32_t number = 0;    // window-server number: "id" in replies, "window" in requests
  platform::Rect frame;   // screen points, always a positive size
  std::optional<std::string> title;
  std::optional<std::string> subrole;

  // min(canvas width / width, canvas height / height).
  double scale() const;
  // Canvas point to screen point; none for negative or not-a-number input
  // and for points in the canvas margin beyond the scaled window.
  std::optional<platform::Point> point(double x, double y) const;
  // Screen rectangle to canvas rectangle, integers rounded half away from
  // zero; may reach outside the canvas. None when a value is not an integer
  // a reply can carry.
  std::optional<support::Json> canvasRect(const platform::Rect& rect) const;
  // {"id", "x", "y", "width", "height", "title" when non-empty, "subrole" when present}.
  support::Json described() const;

  // The usable windows of `pid`: the focused window first, then the others
  // of "AXWindows"; minimised ones, ones without a frame and ones without a
  // window-server number are dropped. Never fails.
  static std::vector<AppWindow> all(pid_t pid);
  // The window numbered `id` ("window_not_found"), or with no id the first
  // standard window, else the first one ("no_window").
  static AppWindow resolve(pid_t pid, std::optional<int64_t> id);
  static AppWindow resolve(const std::vector<AppWindow>& windows, std::optional<int64_t> id);
};

}  // namespace orvik
