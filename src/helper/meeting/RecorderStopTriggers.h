#pragma once
// What stops a real recording process: SIGTERM and SIGINT, the line "stop"
// on standard input, and the exit of the process that started it. The
// owner keeps this object for as long as the recording runs.
#include <functional>
#include <memory>
#include <vector>

#include "platform/SystemInfo.h"
#include "support/ProcessExitWatch.h"
#include "support/Queue.h"
#include "support/SignalSource.h"

namespace orvik {

class RecorderStopTriggers {
 public:
  // Calls `stop` (any number of times) when a trigger fires; signals and the
  // parent's exit arrive on `queue`.
  void install(support::Queue& queue, std::function<void()> stop, const platform::SystemInfo& system);

 private:
  void installSignalHandlers(support::Queue& queue, const std::function<void()>& stop);
  void installParentWatch(support::Queue& queue, const std::function<void()>& stop,
                          const platform::SystemInfo& system);

  std::vector<std::unique_ptr<support::SignalSource>> signalSources_;
  std::unique_ptr<support::ProcessExitWatch> parentWatch_;
};

}  // namespace orvik
