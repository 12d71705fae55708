#pragma once
// libpulse's main loop on a thread of its own, as pa_threaded_mainloop runs
// it (one recursive lock held while the loop dispatches, released while it
// waits), with one addition: the loop can be told to wake at most every so
// often. A monitor delivers each block its sink renders, hundreds a second;
// waking for each costs far more than the samples themselves, and nothing is
// lost by taking them a few at a time (the server buffers them).
#include <pulse/mainloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvik::linux_audio {

class LoopThread {
 public:
  LoopThread();
  // Stops the thread at once, also in the middle of a stretched wait (call
  // without the lock).
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Starts the thread; false if it could not.
  bool start();
  pa_mainloop_api* api() { return pa_mainloop_get_api(loop_); }

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  // With the lock held exactly once: releases it until signal(), then takes it again.
  void wait() { condition_.wait(mutex_); }
  void signal() { condition_.notify_all(); }

  // Waits that would block are stretched so the loop wakes at most once per
  // `interval` (zero: at once, the default). Due timers and work the loop
  // already has are never held back; requests from other threads may wait
  // up to the interval.
  void setWakeInterval(std::chrono::milliseconds interval) { intervalMs_.store(int(interval.count())); }

 private:
  static int poll(struct pollfd* descriptors, unsigned long count, int timeoutMs, void* self);

  pa_mainloop* loop_;
  std::recursive_mutex mutex_;
  std::condition_variable_any condition_;
  std::thread thread_;
  std::atomic<int> intervalMs_{0};
  std::chrono::steady_clock::time_point lastWake_;
  // A stretched wait sleeps on this, so that stopping need not wait it out.
  std::mutex holdMutex_;
  std::condition_variable holdEnded_;
  std::atomic<bool> stopping_{false};
};

}  // namespace orvik::linux_audio
