/*
 * Watches a process through a pidfd on a thread of its own, which polls it beside an eventfd and
 * posts the handler to the queue when the pidfd turns readable. The destructor signals the
 * eventfd, joins the thread, then closes both descriptors; a Shared block held by shared_ptr
 * outlives the watch for tasks still queued.
 */
#include "support/ProcessExitWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace orvik::support {

struct ProcessExitWatch::Shared {
  std::function<void()> handler;
  std::mutex mutex;
  bool active = true;  // guarded by mutex
};

ProcessExitWatch::ProcessExitWatch(Queue& queue, pid_t pid, std::function<void()> handler)
    : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd_ < 0) return;
  stopEvent_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopEvent_ < 0) {
    ::close(pidfd_);
    pidfd_ = -1;
    return;
  }
  // pidfd_open sets close-on-exec itself.
  watcher_ = std::thread([this, &queue, shared = shared_] {
    pthread_setname_np(pthread_self(), "exit-watch");
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {stopEvent_, POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // A poll error or a stop request ends the thread without posting anything.
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (fds[0].revents) break;
    }
    queue.async([shared] {
      {
        std::lock_guard lock(shared->mutex);
        // The destructor clears active first, so a queued task that runs after it returns without
        // calling the handler.
        if (!shared->active) return;
        shared->active = false;
      }
      shared->handler();
      shared->handler = nullptr;
    });
  });
}

ProcessExitWatch::~ProcessExitWatch() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->active = false;
  }
  if (watcher_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stopEvent_, &one, sizeof one);
    watcher_.join();
  }
  if (stopEvent_ >= 0) ::close(stopEvent_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

}  // namespace orvik::support
