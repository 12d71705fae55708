#include "helper/screen/FrontWindow.h"

#include <algorithm>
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

  // The window list and each window's read share one walk.
  auto open = AXRead::glancing();
  // The focused window may appear twice; that is harmless.
  std::vector<AXElement> candidates = AXRead::windowsFocusedFirst(app);

  // One read per candidate, in order, until the first standard window that
  // is not minimised: a read that fails or says anything but true counts as
  // not minimised; a subrole that cannot be read drops the candidate.
  static const std::vector<std::string> attributes{"AXSubrole", "AXMinimized", "AXPosition", "AXSize", "AXTitle"};
  FrontWindow result;
  std::optional<AXRead::Values> namedValues;
  for (const auto& candidate : candidates) {
    auto values = AXRead::readValues(candidate, attributes, true);
    if (!values || AXRead::string(*values, "AXSubrole") != "AXStandardWindow") continue;
    auto minimized = values->find("AXMinimized");
    bool isMinimized = minimized != values->end() && minimized->second.is<bool>() && *minimized->second.get<bool>();
    if (!result.named || !isMinimized) {
      result.named = candidate;
      namedValues = std::move(values);
    }
    if (!isMinimized) {
      result.pictured = candidate;
      result.frame = AXRead::sizedFrame(*namedValues);
      break;
    }
  }
  if (!namedValues) return result;
  if (auto title = AXRead::string(*namedValues, "AXTitle"); title && !title->empty()) result.title = title;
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
