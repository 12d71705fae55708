#pragma once
// Timers whose handlers run on a queue. Both are safe to cancel from any
// thread: once cancel() returns no further handler call starts. A call that
// is already running on the queue may still finish; when cancel() is called
// from the queue itself (for instance from the handler) nothing runs after it.
// The destructor cancels. The queue must outlive the timer.
#include "support/Queue.h"

#include <chrono>
#include <functional>
#include <memory>

namespace orvik::support {

namespace detail {
struct TimerState;
}

class OneShotTimer {
 public:
  OneShotTimer(Queue& queue, std::chrono::nanoseconds delay, std::function<void()> handler);
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  void cancel();

 private:
  std::shared_ptr<detail::TimerState> state_;
};

// Strict repeating timer: deadlines are absolute, construction time + start +
// k·interval (k = 0, 1, ...) on the steady clock, so lateness never shifts
// later deadlines. When the queue falls behind, the handler is still called
// once for every missed deadline, as soon as the queue can (no coalescing).
// A non-positive interval is taken as one nanosecond.
class RepeatingTimer {
 public:
  RepeatingTimer(Queue& queue, std::chrono::nanoseconds start, std::chrono::nanoseconds interval,
                 std::function<void()> handler);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  void cancel();

 private:
  std::shared_ptr<detail::TimerState> state_;
};

}  // namespace orvik::support
