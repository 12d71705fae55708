#include "helper/meeting/RecorderStopTriggers.h"

#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "support/LaunchingParent.h"
#include "support/Stdio.h"

namespace orvik {

void RecorderStopTriggers::install(support::Queue& queue, std::function<void()> stop,
                                   const platform::SystemInfo& system) {
  installSignalHandlers(queue, stop);
  // Standard input stays open as long as the process; so does its reader.
  std::thread([stop] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "stop") {
        stop();
        return;
      }
    }
  }).detach();
  installParentWatch(queue, stop, system);
}

void RecorderStopTriggers::installSignalHandlers(support::Queue& queue, const std::function<void()>& stop) {
  for (int signal : {SIGTERM, SIGINT}) signalSources_.push_back(std::make_unique<support::SignalSource>(queue, signal, stop));
  // The process held them from its first instruction; one that came early
  // is delivered now, as a stop.
  support::releaseSignals({SIGTERM, SIGINT});
}

void RecorderStopTriggers::installParentWatch(support::Queue& queue, const std::function<void()>& stop,
                                              const platform::SystemInfo& system) {
  pid_t parent = support::launchingParent();
  if (parent < 2) return;
  auto parentExited = [stop] {
    support::writeStderr("record: parent exited; finalizing the take\n");
    stop();
  };
  parentWatch_ = std::make_unique<support::ProcessExitWatch>(queue, parent, parentExited);
  // A parent that exited before the watch existed is not seen by it, and its
  // pid may name another process by now.
  if (system.parentPid() != parent) {
    parentWatch_.reset();
    queue.async(parentExited);
  }
}

}  // namespace orvik
