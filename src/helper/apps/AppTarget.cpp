/*
 * Holds the guards each app-* command runs before touching another application. The process must
 * exist and not be terminated. It may also have to carry the expected bundle identifier. The
 * helper must hold accessibility trust. The checks run in that order, and each failure throws its
 * own Refusal. describe turns a running application into the reply's JSON.
 */
#include "helper/apps/AppTarget.h"

#include "helper/protocol/Refusal.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"

namespace orvik::AppTarget {
namespace {

platform::AppRef running(pid_t pid) {
  auto app = platform::get<platform::Workspace>().runningApplication(pid);
  if (!app || app->isTerminated()) throw Refusal{"app_not_running"};
  return app;
}

void requireTrust() {
  if (!platform::get<platform::Permissions>().accessibilityTrusted()) throw Refusal{"accessibility_denied"};
}

}  // namespace

Json describe(const platform::RunningApp& app) {
  auto bundleId = app.bundleIdentifier();
  // The name falls back to the bundle identifier, then to an empty string.
  Json description{{"name", app.localizedName().value_or(bundleId.value_or(""))},
                   {"pid", app.pid()},
                   {"checks_bundle_id", true},
                   {"active", app.isActive()},
                   {"hidden", app.isHidden()}};
  if (bundleId) description["bundle_id"] = *bundleId;
  return description;
}

platform::AppRef app(pid_t pid, const std::optional<std::string>& expectedBundleId) {
  auto found = running(pid);
  if (expectedBundleId) {
    auto bundleId = found->bundleIdentifier();
    // A process with no bundle identifier fails the guard too.
    if (!bundleId || *bundleId != *expectedBundleId) throw Refusal{"app_changed"};
  }
  // Trust is checked only after the process and bundle checks, so those refusals take precedence.
  requireTrust();
  return found;
}

platform::AppRef checked(pid_t pid) {
  auto found = running(pid);
  requireTrust();
  return found;
}

}  // namespace orvik::AppTarget
