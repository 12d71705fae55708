#include "helper/screen/FrontWindow.h"

#include <cctype>
#include <memory>

#include "helper/apps/AXRead.h"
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
constexpr size_t kURLCharacters = 2000;

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string schemeOf(const std::string& address) {
  auto colon = address.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    char c = address[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return support::lowercased(address.substr(0, colon));
}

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
  std::vector<AXElement> queue{*named};
  auto& ax = platform::get<platform::Accessibility>();
  for (size_t index = 0; index < queue.size() && index < kTabSearchElements; ++index) {
    if (Steady::now() >= deadline) return std::nullopt;
    AXElement element = queue[index];
    if (AXRead::string(element, "AXRole") == "AXWebArea") {
      platform::AXValue url;
      if (ax.copyAttributeValue(element, "AXURL", url) == platform::ax::kSuccess) {
        if (const auto* address = url.get<platform::AXURL>()) {
          auto scheme = schemeOf(address->absolute);
          if (scheme == "http" || scheme == "https") return support::characterPrefix(address->absolute, kURLCharacters);
        }
      }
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
