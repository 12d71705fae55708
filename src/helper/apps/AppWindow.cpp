/*
 * Maps between one window's screen frame and the canvas. scale fits the whole frame inside the
 * canvas, point maps canvas to screen, and canvasRect maps screen to canvas. all gathers a
 * process's usable windows from one list read plus one read per window. resolve picks one by
 * window-server number, or else prefers a standard window.
 */
#include "helper/apps/AppWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "helper/apps/AXRead.h"
#include "helper/apps/Canvas.h"
#include "helper/protocol/Refusal.h"
#include "helper/screen/WindowPicture.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "support/IntegerConversion.h"

namespace orvik {

// The smaller ratio keeps the whole window inside the canvas. Example: for a canvas of 1000 by
// 1000, a 2000 by 500 frame gives min(0.5, 2) = 0.5.
double AppWindow::scale() const { return std::min(Canvas::size.width / frame.width, Canvas::size.height / frame.height); }

std::optional<platform::Point> AppWindow::point(double x, double y) const {
  // The negated comparisons also reject NaN. Example at scale 0.5: canvas (100, 40) maps to the
  // frame origin plus (200, 80). A point that lands at or past maxX or maxY lies in the margin and
  // is refused.
  if (!(x >= 0) || !(y >= 0)) return std::nullopt;
  double s = scale();
  platform::Point p{frame.minX() + x / s, frame.minY() + y / s};
  if (p.x < frame.maxX() && p.y < frame.maxY()) return p;
  return std::nullopt;
}

std::optional<support::Json> AppWindow::canvasRect(const platform::Rect& rect) const {
  double s = scale();
  auto x = support::roundedInteger<int64_t>((rect.minX() - frame.minX()) * s);
  auto y = support::roundedInteger<int64_t>((rect.minY() - frame.minY()) * s);
  auto width = support::roundedInteger<int64_t>(rect.width * s);
  auto height = support::roundedInteger<int64_t>(rect.height * s);
  // Any coordinate that roundedInteger cannot represent drops the whole rectangle.
  if (!x || !y || !width || !height) return std::nullopt;
  return support::Json{{"x", *x}, {"y", *y}, {"width", *width}, {"height", *height}};
}

support::Json AppWindow::described() const {
  support::Json d{{"id", number}, {"x", frame.minX()}, {"y", frame.minY()}, {"width", frame.width}, {"height", frame.height}};
  if (title && !title->empty()) d["title"] = *title;
  if (subrole) d["subrole"] = *subrole;
  return d;
}

std::vector<AppWindow> AppWindow::all(pid_t pid) {
  AXRead::setGlobalMessagingTimeout();
  auto application = platform::get<platform::Accessibility>().application(pid);
  // The window list and each window's read share one walk.
  auto open = AXRead::glancing();
  std::vector<platform::AXElement> candidates;
  for (const auto& window : AXRead::windowsFocusedFirst(application)) {
    // Drops the repeated focused window while keeping first-seen order, so the focused window
    // stays first.
    if (std::find(candidates.begin(), candidates.end(), window) == candidates.end()) candidates.push_back(window);
  }
  // One read per window: whether it is minimised, its frame, title and subrole.
  static const std::vector<std::string> attributes{"AXMinimized", "AXPosition", "AXSize", "AXTitle", "AXSubrole"};
  std::vector<AppWindow> windows;
  for (const auto& candidate : candidates) {
    auto values = AXRead::readValues(candidate, attributes, true);
    if (!values) continue;
    auto minimized = values->find("AXMinimized");
    // Only an explicit true skips a window; a missing or unreadable AXMinimized keeps it.
    if (minimized != values->end() && minimized->second == platform::AXValue(true)) continue;
    auto frame = AXRead::sizedFrame(*values);
    if (!frame) continue;
    // A window whose frame matches no window-server number for pid is dropped.
    auto number = WindowPicture::windowNumber(pid, *frame);
    if (!number) continue;
    windows.push_back({candidate, *number, *frame, AXRead::string(*values, "AXTitle"), AXRead::string(*values, "AXSubrole")});
  }
  return windows;
}

AppWindow AppWindow::resolve(pid_t pid, std::optional<int64_t> id) { return resolve(all(pid), id); }

AppWindow AppWindow::resolve(const std::vector<AppWindow>& windows, std::optional<int64_t> id) {
  if (id) {
    for (const auto& window : windows) {
      // A requested id must match exactly; there is no fallback to another window.
      if (static_cast<int64_t>(window.number) == *id) return window;
    }
    throw Refusal{"window_not_found"};
  }
  if (windows.empty()) throw Refusal{"no_window"};
  for (const auto& window : windows) {
    // Compares an optional with a string, so a missing subrole never matches.
    if (window.subrole == "AXStandardWindow") return window;
  }
  return windows.front();
}

}  // namespace orvik
