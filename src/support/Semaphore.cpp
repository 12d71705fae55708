/*
 * A count guarded by a mutex: signal raises it and wakes one waiter, and each wait form blocks
 * until the count is positive, then takes one.
 */
#include "support/Semaphore.h"

namespace orvik::support {

Semaphore::Semaphore(int initial) : count_(initial) {}

void Semaphore::signal() {
  std::lock_guard lock(mutex_);
  ++count_;
  available_.notify_one();
}

void Semaphore::wait() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool Semaphore::waitFor(std::chrono::nanoseconds timeout) {
  // The relative time-out becomes an absolute steady-clock deadline, so spurious wake-ups never
  // lengthen the wait.
  return waitUntil(std::chrono::steady_clock::now() + timeout);
}

bool Semaphore::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!available_.wait_until(lock, deadline, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

}  // namespace orvik::support
