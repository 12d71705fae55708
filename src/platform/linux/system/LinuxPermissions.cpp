/*
 * Answers permission queries from what the X server and the accessibility bus allow. The X
 * extensions are probed once, at construction; accessibility trust is cached and asked of the bus
 * again at most once per kTrustFreshFor.
 */
#include "platform/linux/system/LinuxPermissions.h"

#include "platform/linux/x11/Display.h"

namespace orvik::linux_desktop {
namespace {

constexpr auto kTrustFreshFor = std::chrono::seconds(1);

bool hasExtension(Display* display, const char* name) {
  // A null display gives false, so without a display neither XInput nor XTEST is reported.
  int opcode = 0, event = 0, error = 0;
  return display && XQueryExtension(display, name, &opcode, &event, &error);
}

}  // namespace

LinuxPermissions::LinuxPermissions(std::shared_ptr<platform::Workspace> workspace, AccessibleProcesses& accessible)
    : workspace_(std::move(workspace)), accessible_(accessible) {
  x11::Connection x;
  hasXInput_ = hasExtension(x.get(), "XInputExtension");
  hasXTest_ = hasExtension(x.get(), "XTEST");
}

bool LinuxPermissions::accessibilityTrusted() {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  // A default time point means never checked. Checked at t=0, a call at t=0.5s reuses the answer
  // and one at t=1.2s asks the bus again.
  if (checkedAt_ == std::chrono::steady_clock::time_point() || now - checkedAt_ > kTrustFreshFor) {
    trusted_ = accessible_.reachableAndEnabled();
    checkedAt_ = now;
  }
  return trusted_;
}

bool LinuxPermissions::accessibilityTrustedWithPrompt() {
  if (accessibilityTrusted()) return true;
  accessible_.enable();
  std::lock_guard lock(mutex_);
  // Cleared under the lock so the next accessibilityTrusted asks the bus instead of returning the
  // cached false.
  checkedAt_ = {};  // the next check asks again
  return false;
}

platform::HIDAccess LinuxPermissions::listenEventAccess() {
  return hasXInput_ ? platform::HIDAccess::Granted : platform::HIDAccess::Denied;
}

bool LinuxPermissions::requestListenEventAccess() { return hasXInput_; }

// Any running application with that bundle identifier counts as granted.
int32_t LinuxPermissions::automationPermission(const std::string& bundleId, bool& addressBuilt) {
  addressBuilt = true;
  for (const auto& app : workspace_->runningApplications()) {
    if (app->bundleIdentifier() == bundleId) return platform::automation::kGranted;
  }
  return platform::automation::kProcessNotFound;
}

}  // namespace orvik::linux_desktop
