#include "helper/screen/FrontWindow.h"

#include <memory>

#include "helper/apps/AXRead.h"
#include "helper/screen/WebAddress.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "support/Queue.h"
#include "support/Semaphore.h"
#include "support/Text.h"

namespace orvik {
namespace {

using platform::AXElement;
using Steady = std::chrono::steady_clock;

constexpr auto kTabSearchBudget = std::chrono::milliseconds(500);
constexpr size_t kTabSearchElements = 2000;

}  // namespace

FrontWindow FrontWindow::of(pid_t pid) {
  AXRead::setGlobalMessagingTimeout();
  auto app = platform::get<platform::Accessibility>().application(pid);

  std::vector<AXElement> candidates;
  if (auto focused = AXRead::element(app, "AXFocusedWindow")) candidates.push_back(*focused);
  for (const auto& window : AXRead::elements(app, "AXWindows")) candidates.push_back(window);

  std::vector<AXElement> standard;
  for (const auto& candidate : candidates) {
    if (AXRead::string(candidate, "AXSubrole") == "AXStandardWindow") standard.push_back(candidate);
  }
  FrontWindow result;
  if (standard.empty()) return result;

  auto& ax = platform::get<platform::Accessibility>();
  for (const auto& window : standard) {
    platform::AXValue minimized;
    bool isMinimized = ax.copyAttributeValue(window, "AXMinimized", minimized) == platform::ax::kSuccess &&
                       minimized.is<bool>() && *minimized.get<bool>();
    if (!isMinimized) {
      result.pictured = window;
      result.named = window;
      result.frame = AXRead::frame(window);
      break;
    }
  }
  if (!result.named) result.named = standard.front();
  if (auto title = AXRead::string(*result.named, "AXTitle"); title && !title->empty()) result.title = title;
  return result;
}

std::optional<std::string> FrontWindow::tabURL() const {
  if (!named) return std::nullopt;
  auto deadline = Steady::now() + kTabSearchBudget;
  auto open = AXRead::walking(*named);
  std::vector<AXElement> queue{*named};
  for (size_t index = 0; index < queue.size() && index < kTabSearchElements; ++index) {
    if (Steady::now() >= deadline) return std::nullopt;
    AXElement element = queue[index];
    if (AXRead::string(element, "AXRole") == "AXWebArea") {
      auto address = AXRead::url(element, "AXURL");
      if (auto page = address ? WebAddress::page(*address) : std::nullopt) return page;
      continue;  // a web area's own children are not searched
    }
    for (const auto& child : AXRead::elements(element, "AXChildren")) queue.push_back(child);
  }
  return std::nullopt;
}

std::optional<platform::Rect> FrontWindow::frameWithin(pid_t pid, std::chrono::nanoseconds within) {
  struct Read {
    std::optional<platform::Rect> frame;
    support::Semaphore done;
  };
  auto box = std::make_shared<Read>();
  auto deadline = Steady::now() + within;
  support::globalQueue().async([box, pid] {
    box->frame = FrontWindow::of(pid).frame;
    box->done.signal();
  });
  if (!box->done.waitUntil(deadline)) return std::nullopt;
  return box->frame;
}

}  // namespace orvik
