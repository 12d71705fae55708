#pragma once
// Installed applications: the .desktop files of the XDG data folders, read
// through GIO. An application's bundle identifier is its desktop-file id
// without ".desktop" ("org.xfce.mousepad"), its bundle path the file's path.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvik::linux_desktop {

struct DesktopEntry {
  std::string id;    // desktop-file id without ".desktop"
  std::string path;  // the .desktop file
  std::string name;  // Name=
  std::string executable;  // the program of Exec=, as written ("mousepad")
  std::string startupWMClass;
  bool hidden = false;  // NoDisplay= or not for this desktop
};

// What a running process shows of itself, to find its entry.
struct ProcessTraits {
  std::optional<std::string> launchedFrom;  // GIO_LAUNCHED_DESKTOP_FILE of its environment
  std::string instance, windowClass;        // WM_CLASS of its windows
  std::string executable;                   // /proc/PID/exe
};

class DesktopEntries {
 public:
  // Every installed entry; read once and again when older than a few
  // seconds and a lookup misses. Thread-safe.
  std::vector<DesktopEntry> all();
  std::optional<DesktopEntry> byId(const std::string& id);
  std::optional<DesktopEntry> byPath(const std::string& path);
  // By Name= or id, ignoring case.
  std::optional<DesktopEntry> byName(const std::string& name);
  // The entry of a running process: the file that launched it, else
  // StartupWMClass, else an id or Exec= program equal to its window class or
  // instance, else its executable's name.
  std::optional<DesktopEntry> forProcess(const ProcessTraits& traits);
  // Paths of the entries that handle this URL's scheme.
  std::vector<std::string> handlersOf(const std::string& url);

 private:
  template <class Match>
  std::optional<DesktopEntry> find(Match match);
  std::shared_ptr<const std::vector<DesktopEntry>> load(bool refresh);

  std::mutex mutex_;
  std::shared_ptr<const std::vector<DesktopEntry>> entries_;
  std::chrono::steady_clock::time_point loadedAt_;
};

// Reads what a process shows of itself besides its windows (its environment
// and executable); fields that cannot be read stay empty.
void readProcessTraits(pid_t pid, ProcessTraits& traits);

}  // namespace orvik::linux_desktop
