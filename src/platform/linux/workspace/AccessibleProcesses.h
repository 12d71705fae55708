#pragma once
// The processes registered with the accessibility registry (AT-SPI2): a
// process with an accessible application but no X11 window (a tray
// application, a Wayland client) is still a running application.
#include <gio/gio.h>
#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvik::linux_desktop {

class AccessibleProcesses {
 public:
  ~AccessibleProcesses();
  // The pids of the registry's applications; empty when the accessibility
  // bus cannot be reached. Each call takes at most about 1 s.
  std::vector<pid_t> pids();
  // Whether the accessibility bus answers and toolkits are asked to expose
  // their accessibility (org.a11y.Status.IsEnabled).
  bool reachableAndEnabled();
  // Asks toolkits to expose accessibility (sets IsEnabled); false on failure.
  bool enable();

 private:
  // The accessibility bus, connected on first use; null when unreachable.
  GDBusConnection* bus();
  static std::optional<std::string> busAddress(GDBusConnection* session);

  std::mutex mutex_;
  GDBusConnection* session_ = nullptr;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace orvik::linux_desktop
