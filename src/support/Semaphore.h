#pragma once
// Counting semaphore with time-outs. Safe from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvik::support {

class Semaphore {
 public:
  explicit Semaphore(int initial = 0);

  void signal();
  void wait();
  // True when a signal was taken before the time-out; a time-out of zero or
  // less only takes a signal that is already there.
  bool waitFor(std::chrono::nanoseconds timeout);
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  long count_;
};

}  // namespace orvik::support
