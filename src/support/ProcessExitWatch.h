#pragma once
// Calls a handler once, on a queue, when a process exits. Built on a process
// descriptor (pidfd), so a recycled pid can never be mistaken for the process.
//
// valid() is false when the process could not be watched (it is gone already,
// or the kernel lacks pidfd support); the handler is then never called. The
// destructor stops the watch; a handler call already submitted to the queue is
// skipped unless it has started. The queue must outlive the watch.
#include "support/Queue.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <thread>

namespace orvik::support {

class ProcessExitWatch {
 public:
  ProcessExitWatch(Queue& queue, pid_t pid, std::function<void()> handler);
  ~ProcessExitWatch();
  ProcessExitWatch(const ProcessExitWatch&) = delete;
  ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

  bool valid() const { return pidfd_ >= 0; }

  struct Shared;

 private:
  int pidfd_ = -1;
  int stopEvent_ = -1;
  std::shared_ptr<Shared> shared_;
  std::thread watcher_;
};

}  // namespace orvik::support
