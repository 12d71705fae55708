#include "helper/screen/ExposedApps.h"

#include <chrono>
#include <thread>

#include "helper/apps/AXRead.h"
#include "helper/screen/Browsers.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"

namespace orvik {
namespace {

constexpr auto kFirstChromiumExposureWait = std::chrono::milliseconds(300);

}  // namespace

std::set<pid_t> ExposedApps::pids() const {
  std::lock_guard lock(mutex_);
  return pids_;
}

void ExposedApps::expose(const platform::RunningApp& app) {
  AXRead::setGlobalMessagingTimeout();
  auto& ax = platform::get<platform::Accessibility>();
  auto element = ax.application(app.pid());
  ax.setAttributeValue(element, "AXManualAccessibility", platform::AXValue(true));
  auto bundleId = app.bundleIdentifier();
  bool isChromium = bundleId && Browsers::chromium().count(*bundleId);
  if (isChromium) ax.setAttributeValue(element, "AXEnhancedUserInterface", platform::AXValue(true));

  bool inserted = false;
  {
    auto& workspace = platform::get<platform::Workspace>();
    std::lock_guard lock(mutex_);
    for (auto it = pids_.begin(); it != pids_.end();) {
      auto running = workspace.runningApplication(*it);
      it = (!running || running->isTerminated()) ? pids_.erase(it) : std::next(it);
    }
    inserted = pids_.insert(app.pid()).second;
  }
  if (inserted && isChromium) std::this_thread::sleep_for(kFirstChromiumExposureWait);
}

}  // namespace orvik
