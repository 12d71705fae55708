#include "helper/apps/Apps.h"

#include <memory>
#include <mutex>

#include "helper/apps/AppTarget.h"
#include "helper/protocol/Refusal.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "support/Semaphore.h"
#include "support/Text.h"

namespace orvik::Apps {
namespace {

platform::Workspace& workspace() { return platform::get<platform::Workspace>(); }

Json found(const platform::RunningApp& app, bool launched) {
  return {{"ok", true}, {"app", AppTarget::describe(app)}, {"launched", launched}};
}

bool matches(const platform::RunningApp& app, const std::optional<std::string>& name,
             const std::optional<std::string>& bundleId) {
  if (bundleId) {
    auto own = app.bundleIdentifier();
    return own && support::caseInsensitiveEqual(*own, *bundleId);
  }
  if (name) {
    auto own = app.localizedName();
    return own && support::caseInsensitiveEqual(*own, *name);
  }
  return false;
}

}  // namespace

const std::vector<std::string>& folders() {
  static const std::vector<std::string> list{
      "/Applications",
      "/Applications/Utilities",
      "/System/Applications",
      "/System/Applications/Utilities",
      platform::get<platform::SystemInfo>().homeDirectory() + "/Applications",
  };
  return list;
}

bool isRegular(const platform::RunningApp& app) {
  return app.activationPolicy() == platform::ActivationPolicy::Regular && !app.isTerminated();
}

Json list() {
  Json apps = Json::array();
  for (const auto& app : workspace().runningApplications()) {
    if (isRegular(*app)) apps.push_back(AppTarget::describe(*app));
  }
  return {{"ok", true}, {"apps", std::move(apps)}};
}

Json resolve(const std::optional<std::string>& name, const std::optional<std::string>& bundleId, bool launch,
             std::chrono::nanoseconds launchTimeout) {
  for (const auto& app : workspace().runningApplications()) {
    if (isRegular(*app) && matches(*app, name, bundleId)) return found(*app, false);
  }
  auto url = installed(name, bundleId);
  if (!url) throw Refusal{"app_not_found"};
  if (!launch) throw Refusal{"app_not_running"};
  auto app = open(*url, launchTimeout);
  if (!app) throw Refusal{"launch_failed"};
  return found(*app, true);
}

std::optional<std::string> installed(const std::optional<std::string>& name, const std::optional<std::string>& bundleId) {
  if (bundleId) return workspace().urlForApplication(*bundleId);
  if (!name || name->find('/') != std::string::npos) return std::nullopt;
  for (const auto& folder : folders()) {
    std::string candidate = folder + "/" + *name + ".app";
    if (workspace().bundleExists(candidate)) return candidate;
  }
  return std::nullopt;
}

platform::AppRef open(const std::string& url, std::chrono::nanoseconds timeout) {
  // Shared with the completion, which may run after we stopped waiting.
  struct Launch {
    std::mutex mutex;
    platform::AppRef app;
    support::Semaphore done;
  };
  auto launch = std::make_shared<Launch>();
  workspace().openApplication(url, platform::OpenConfiguration{false, false},
                              [launch](platform::AppRef app, std::optional<std::string> error) {
                                {
                                  std::lock_guard lock(launch->mutex);
                                  if (!error) launch->app = std::move(app);
                                }
                                launch->done.signal();
                              });
  if (!launch->done.waitFor(timeout)) return nullptr;
  std::lock_guard lock(launch->mutex);
  return launch->app;
}

}  // namespace orvik::Apps
