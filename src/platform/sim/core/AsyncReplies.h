#pragma once
// A simulated platform queue: callbacks posted here run one after another on
// a thread of their own, never inside the call that posted them, as the
// platform delivers completions. Destruction runs what is still queued, then
// joins the thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvik::sim {

class AsyncReplies {
 public:
  AsyncReplies() : thread_([this] { run(); }) {}
  ~AsyncReplies() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  AsyncReplies(const AsyncReplies&) = delete;
  AsyncReplies& operator=(const AsyncReplies&) = delete;

  void post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvik::sim
