#pragma once
// Privacy permissions as an X11 desktop has them. There is no per-program
// consent: what the X server and the buses let any client do is granted.
// - accessibility: the accessibility bus answers and toolkits are asked to
//   expose their accessibility (org.a11y.Status.IsEnabled); requesting it
//   sets IsEnabled, which is what the desktop's own switch does;
// - input monitoring: any X client can observe keys (XInput2): granted when
//   the server has XInputExtension;
// - screen recording: any X client can read the screen: granted;
// - posting events: granted when the server has XTEST;
// - automation: D-Bus needs no consent: granted towards a running
//   application with that desktop-file id, else "not running".
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/Permissions.h"
#include "platform/Workspace.h"
#include "platform/linux/workspace/AccessibleProcesses.h"

namespace orvik::linux_desktop {

class LinuxPermissions : public platform::Permissions {
 public:
  // `workspace` finds running applications; `accessible` asks the bus.
  LinuxPermissions(std::shared_ptr<platform::Workspace> workspace, AccessibleProcesses& accessible);

  bool accessibilityTrusted() override;
  bool accessibilityTrustedWithPrompt() override;
  platform::HIDAccess listenEventAccess() override;
  bool requestListenEventAccess() override;
  bool screenCaptureAccess() override { return true; }
  bool requestScreenCaptureAccess() override { return true; }
  bool postEventAccess() override { return hasXTest_; }
  int32_t automationPermission(const std::string& bundleId, bool& addressBuilt) override;

 private:
  std::shared_ptr<platform::Workspace> workspace_;
  AccessibleProcesses& accessible_;
  bool hasXInput_ = false;
  bool hasXTest_ = false;
  // The bus is asked at most once a second: every app-* command checks.
  std::mutex mutex_;
  std::chrono::steady_clock::time_point checkedAt_;
  bool trusted_ = false;
};

}  // namespace orvik::linux_desktop
