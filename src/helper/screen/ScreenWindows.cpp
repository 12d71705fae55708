#include "helper/screen/ScreenWindows.h"

#include <cmath>
#include <vector>

#include "helper/apps/Accessibility.h"
#include "helper/protocol/Refusal.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"

namespace orvik::ScreenWindows {
namespace {

constexpr double kTolerance = 1.0;

std::vector<Window> all(pid_t pid) {
  Accessibility::setGlobalMessagingTimeout();
  auto& ax = platform::get<platform::Accessibility>();
  auto app = ax.application(pid);
  std::vector<platform::AXElement> candidates;
  auto add = [&](const platform::AXElement& e) {
    for (const auto& known : candidates) {
      if (known == e) return;
    }
    candidates.push_back(e);
  };
  if (auto focused = Accessibility::element(app, "AXFocusedWindow")) add(*focused);
  for (const auto& window : Accessibility::elements(app, "AXWindows")) add(window);
  std::vector<Window> windows;
  for (const auto& element : candidates) {
    platform::AXValue minimized;
    if (ax.copyAttributeValue(element, "AXMinimized", minimized) == platform::ax::kSuccess &&
        minimized == platform::AXValue(true)) {
      continue;
    }
    auto frame = Accessibility::frame(element);
    if (!frame) continue;
    auto number = windowNumber(pid, *frame);
    if (!number) continue;
    windows.push_back({element, *number, *frame, Accessibility::string(element, "AXTitle"),
                       Accessibility::string(element, "AXSubrole")});
  }
  return windows;
}

}  // namespace

support::Json Window::described() const {
  support::Json d = {{"id", number}, {"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
  if (title && !title->empty()) d["title"] = *title;
  if (subrole) d["subrole"] = *subrole;
  return d;
}

std::optional<uint32_t> windowNumber(pid_t pid, const platform::Rect& frame) {
  for (const auto& info : platform::get<platform::WindowServer>().onScreenWindows()) {
    if (!info.ownerPid || *info.ownerPid != pid || !info.bounds || !info.number) continue;
    const auto& b = *info.bounds;
    if (std::abs(b.minX() - frame.minX()) <= kTolerance && std::abs(b.minY() - frame.minY()) <= kTolerance &&
        std::abs(b.width - frame.width) <= kTolerance && std::abs(b.height - frame.height) <= kTolerance) {
      return info.number;
    }
  }
  return std::nullopt;
}

Window resolve(pid_t pid, std::optional<int64_t> id) {
  auto windows = all(pid);
  if (id) {
    for (const auto& window : windows) {
      if (int64_t(window.number) == *id) return window;
    }
    throw Refusal{"window_not_found"};
  }
  if (windows.empty()) throw Refusal{"no_window"};
  for (const auto& window : windows) {
    if (window.subrole == "AXStandardWindow") return window;
  }
  return windows.front();
}

}  // namespace orvik::ScreenWindows
