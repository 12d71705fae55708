#pragma once
// Child processes: starting a program (never through a shell), waiting with
// a time-out, killing it on expiry. Thread-safe.
//
// Every backend provides this service (the shared one, which backends
// with a screen-capture tool decorate).
#include <chrono>
#include <string>

#include "support/ChildProcess.h"

namespace orvik::platform {

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;
  // Runs the program to its end or the time-out (then kills it and reports
  // timedOut). Blocks the caller; a program that cannot start is a result
  // with its error, never an exception.
  virtual support::ChildResult run(const support::ChildCommand& child, std::chrono::nanoseconds timeout) = 0;
  // Where the system screen-capture tool lives on this platform.
  virtual std::string screenCaptureToolPath() = 0;
};

}  // namespace orvik::platform
