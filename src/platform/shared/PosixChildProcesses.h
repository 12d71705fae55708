#pragma once
// Child processes started with posix_spawn (support::runChild). There is no
// system screen-capture tool here: the path is empty until a backend that
// has one decorates this service.
#include "platform/ChildProcesses.h"

namespace orvik::platform {

class PosixChildProcesses : public ChildProcesses {
 public:
  support::ChildResult run(const support::ChildCommand& child, std::chrono::nanoseconds timeout) override {
    return support::runChild(child, timeout);
  }
  std::string screenCaptureToolPath() override { return {}; }
};

}  // namespace orvik::platform
