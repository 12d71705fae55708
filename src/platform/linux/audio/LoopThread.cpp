#include "platform/linux/audio/LoopThread.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>

#include "platform/linux/audio/ProcessId.h"

namespace orvik::linux_audio {

LoopThread::LoopThread() : loop_(pa_mainloop_new()) {
  cacheProcessId();
  pa_mainloop_set_poll_func(loop_, &LoopThread::poll, this);
}

LoopThread::~LoopThread() {
  if (thread_.joinable()) {
    // Without taking the lock: a loop that always has work would hardly ever
    // let go of it. The loop quits itself when it next polls.
    {
      std::lock_guard hold(holdMutex_);
      stopping_ = true;
    }
    holdEnded_.notify_all();
    pa_mainloop_wakeup(loop_);
    thread_.join();
  }
  pa_mainloop_free(loop_);
}

bool LoopThread::start() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "pulse-loop");
      std::lock_guard hold(mutex_);
      int status = 0;
      pa_mainloop_run(loop_, &status);
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int LoopThread::poll(struct pollfd* descriptors, unsigned long count, int timeoutMs, void* data) {
  auto* self = static_cast<LoopThread*>(data);
  self->mutex_.unlock();
  int interval = self->intervalMs_.load();
  if (interval > 0 && timeoutMs != 0) {
    auto earliest = self->lastWake_ + std::chrono::milliseconds(interval);
    auto now = std::chrono::steady_clock::now();
    if (now < earliest) {
      auto hold = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
      if (timeoutMs > 0) hold = std::min<long>(hold, timeoutMs);
      std::unique_lock waiting(self->holdMutex_);
      // Stopping ends the hold; the poll below then returns at once (woken).
      bool stopping =
          self->holdEnded_.wait_for(waiting, std::chrono::milliseconds(hold), [self] { return self->stopping_.load(); });
      if (!stopping && timeoutMs > 0) timeoutMs = std::max(0, timeoutMs - int(hold));
    }
  }
  // A wake-up sent while the loop was not polling is lost: a stop asked
  // meanwhile must not leave this poll waiting for events that never come.
  if (self->stopping_) timeoutMs = 0;
  int ready = ::poll(descriptors, count, timeoutMs);
  self->lastWake_ = std::chrono::steady_clock::now();
  self->mutex_.lock();
  if (self->stopping_) pa_mainloop_quit(self->loop_, 0);
  return ready;
}

}  // namespace orvik::linux_audio
