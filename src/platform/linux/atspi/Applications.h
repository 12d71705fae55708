#pragma once
// The applications registered on the accessibility bus, by process id:
// the registry's children, each bus name's owner pid asked of the bus
// daemon. Answers are kept until the bus name goes away. Thread-safe.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/atspi/Responsiveness.h"

namespace orvik::atspi {

struct Application {
  std::string bus;  // unique bus name
  pid_t pid = 0;
  // GTK 4 reports component extents relative to the window, not the screen.
  bool windowRelativeExtents = false;
  // GTK 4 names an unlabelled widget after its class ("GtkEntry").
  bool classNamesAsNames = false;
  // Whether the toolkit's cache (Cache.GetItems) can stand for GetChildren:
  // GTK 4's keeps children it has since replaced.
  bool cacheListsChildren = true;
  // Whether its accessibles answer Properties.GetAll (GTK 3); Qt 5 crashes on it.
  bool answersAllProperties = false;
};

// Where a read of an element's text ends: -1 (the end) is refused by GTK 4.
inline int textEndFor(const Application& app) { return app.windowRelativeExtents ? INT32_MAX : -1; }

class Applications {
 public:
  // Calls go through `calls`, so an application that does not answer is
  // marked silent by the first question that times out.
  explicit Applications(std::shared_ptr<Responsiveness> calls) : calls_(std::move(calls)) {}

  // The application of a process; rescans the registry when it is not known.
  std::optional<Application> byPid(pid_t pid, int timeoutMs);
  std::optional<Application> byBus(const std::string& bus, int timeoutMs);
  // Every registered application, freshly listed.
  std::vector<Application> all(int timeoutMs);
  // The application behind `bus` as already described; none (and no call) otherwise.
  std::optional<Application> known(const std::string& bus);
  // A bus name that has gone: its answers are dropped.
  void forget(const std::string& bus);

 private:
  std::vector<Application> scan(int timeoutMs);
  // The application behind `bus`; `complete` is false when its toolkit did
  // not say what it is in time (the description is then not kept).
  Application describe(const std::string& bus, pid_t pid, int timeoutMs, bool& complete);

  std::shared_ptr<Responsiveness> calls_;
  std::mutex mutex_;
  std::unordered_map<std::string, Application> byBus_;
};

}  // namespace orvik::atspi
