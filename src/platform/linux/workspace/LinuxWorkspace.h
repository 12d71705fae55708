#pragma once
// Running and installed applications on an X11 desktop.
//
// A running application is a process with a top-level window the window
// manager manages (_NET_CLIENT_LIST) or an application registered with the
// accessibility registry; a process whose parent is one is folded into it.
// Frontmost is the owner of _NET_ACTIVE_WINDOW. Bundle identifier, path and
// name come from the application's .desktop file (DesktopEntries); a process
// without one has no bundle identifier and is named after its window class
// or program. Installed applications are the .desktop files; a path
// "<folder>/<Name>.app" names the installed application called Name.
#include <sys/types.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Workspace.h"
#include "platform/linux/workspace/AccessibleProcesses.h"
#include "platform/linux/workspace/DesktopEntries.h"
#include "platform/linux/x11/Display.h"

namespace orvik::linux_desktop {

class LinuxWorkspace : public platform::Workspace, public std::enable_shared_from_this<LinuxWorkspace> {
 public:
  // Throws std::runtime_error when the X server cannot be reached.
  LinuxWorkspace();
  ~LinuxWorkspace() override;

  void finishLaunching() override;
  platform::AppRef frontmostApplication() override;
  std::vector<platform::AppRef> runningApplications() override;
  platform::AppRef runningApplication(pid_t pid) override;
  std::optional<std::string> urlForApplication(const std::string& bundleId) override;
  std::optional<std::string> bundleIdentifierOfBundle(const std::string& path) override;
  bool bundleExists(const std::string& path) override;
  std::vector<std::string> applicationsToOpen(const std::string& url) override;
  void openApplication(const std::string& path, const platform::OpenConfiguration& configuration,
                       std::function<void(platform::AppRef, std::optional<std::string>)> completion) override;
  platform::ObserverToken addActivationObserver(platform::NotifyQueue queue,
                                                std::function<void(platform::AppRef)> callback) override;
  void removeObserver(platform::ObserverToken token) override;

  // For the applications handed out.
  std::optional<pid_t> frontmostPid();
  bool allWindowsHidden(pid_t pid);
  bool activate(pid_t pid);
  AccessibleProcesses& accessibleProcesses() { return accessible_; }

 private:
  struct Identity {
    unsigned long long startTime = 0;  // tells a reused pid apart
    std::optional<std::string> bundleId, path, name;
  };
  // What the process is, from its window class and /proc; cached per process.
  Identity identify(pid_t pid, const std::string& instance, const std::string& windowClass);
  platform::AppRef app(pid_t pid, const std::string& instance, const std::string& windowClass, bool regular);
  // The installed entry a bundle path names (a .desktop file or "<Name>.app").
  std::optional<DesktopEntry> entryAt(const std::string& path);
  void watchActivations(std::promise<void>& listening);

  std::mutex mutex_;  // the connection and the identity cache
  x11::Connection x_;
  std::map<pid_t, Identity> identities_;
  DesktopEntries entries_;
  AccessibleProcesses accessible_;

  std::mutex observersMutex_;
  std::map<platform::ObserverToken, std::function<void(platform::AppRef)>> observers_;
  platform::ObserverToken nextToken_ = 1;
  std::thread watcher_;
  int wake_[2] = {-1, -1};
};

}  // namespace orvik::linux_desktop
