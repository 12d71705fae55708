#pragma once
// Switching an application's accessibility tree on, and the processes
// switched on so far: the first exposure of a Chromium-family process waits
// for its tree to be built, later ones do not. Used from the request queue
// ("window-text") and the main thread ("capture") at once, so it locks.
#include <mutex>
#include <set>

#include "platform/Workspace.h"

namespace orvik {

class ExposedApps {
 public:
  // Sets "AXManualAccessibility" (and "AXEnhancedUserInterface" for the
  // Chromium family) on the application. The first exposure of a Chromium-
  // family process waits 0.3 s so that its tree is built.
  void expose(const platform::RunningApp& app);

  // Process identifiers exposed so far (those still running at the last
  // expose).
  std::set<pid_t> pids() const;

 private:
  mutable std::mutex mutex_;
  std::set<pid_t> pids_;
};

}  // namespace orvik
