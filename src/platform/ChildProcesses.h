#pragma once
// Child processes: starting a program (never through a shell), waiting with
// a time-out, killing it on expiry. Thread-safe.
#include <chrono>
#include <string>

#include "support/ChildProcess.h"

namespace orvik::platform {

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;
  virtual support::ChildResult run(const support::ChildSpec& child, std::chrono::nanoseconds timeout) = 0;
  // Where the system screen-capture tool lives on this platform.
  virtual std::string screenCaptureToolPath() = 0;
};

}  // namespace orvik::platform
