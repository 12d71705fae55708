#include "support/Timer.h"

#include <mutex>

namespace orvik::support::detail {

// Shared between the timer object and the pending wait, so that the wait may
// outlive the timer. The asio timer is touched only through the strand.
struct TimerState : std::enable_shared_from_this<TimerState> {
  using Clock = asio::steady_timer::clock_type;

  TimerState(Queue& queue, std::function<void()> handler)
      : strand(asio::make_strand(queue.context())), timer(strand), handler(std::move(handler)) {}

  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  std::function<void()> handler;  // only touched on the queue
  std::mutex mutex;
  bool cancelled = false;  // guarded by mutex

  Clock::time_point deadline;
  std::chrono::nanoseconds interval{0};  // zero: one shot
  bool repeating = false;

  void arm() {
    timer.expires_at(deadline);
    timer.async_wait([self = shared_from_this()](const std::error_code& error) { self->fired(error); });
  }

  void fired(const std::error_code& error) {
    if (error || !startCall()) {
      handler = nullptr;
      return;
    }
    handler();
    if (!repeating) {
      handler = nullptr;
      return;
    }
    deadline += interval;
    std::lock_guard lock(mutex);
    if (cancelled) {
      handler = nullptr;
      return;
    }
    arm();
  }

  // Checked under the lock, so that a call either starts before cancel()
  // returns or not at all.
  bool startCall() {
    std::lock_guard lock(mutex);
    return !cancelled;
  }

  void cancel() {
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      cancelled = true;
    }
    // Releases the pending wait (and the handler's captures) promptly.
    asio::post(strand, [self = shared_from_this()] { self->timer.cancel(); });
  }
};

}  // namespace orvik::support::detail

namespace orvik::support {

using detail::TimerState;

OneShotTimer::OneShotTimer(Queue& queue, std::chrono::nanoseconds delay, std::function<void()> handler)
    : state_(std::make_shared<TimerState>(queue, std::move(handler))) {
  state_->deadline = TimerState::Clock::now() + delay;
  asio::post(state_->strand, [state = state_] {
    std::lock_guard lock(state->mutex);
    if (!state->cancelled) state->arm();
  });
}

OneShotTimer::~OneShotTimer() { cancel(); }

void OneShotTimer::cancel() { state_->cancel(); }

RepeatingTimer::RepeatingTimer(Queue& queue, std::chrono::nanoseconds start, std::chrono::nanoseconds interval,
                               std::function<void()> handler)
    : state_(std::make_shared<TimerState>(queue, std::move(handler))) {
  state_->deadline = TimerState::Clock::now() + start;
  state_->interval = std::max(interval, std::chrono::nanoseconds(1));
  state_->repeating = true;
  asio::post(state_->strand, [state = state_] {
    std::lock_guard lock(state->mutex);
    if (!state->cancelled) state->arm();
  });
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() { state_->cancel(); }

}  // namespace orvik::support
