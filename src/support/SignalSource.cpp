#include "support/SignalSource.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace orvik::support {

struct SignalSource::Registration {
  Queue* queue;
  int signal;
  std::function<void()> handler;
  std::mutex mutex;
  bool active = true;  // guarded by mutex
};

namespace {

// The write end of the self-pipe; the signal handler may only use it.
std::atomic<int> pipeWriteEnd{-1};

extern "C" void onSignal(int signal) {
  int savedErrno = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe means a wake-up is pending already; dropping merges signals.
  [[maybe_unused]] ssize_t written = ::write(pipeWriteEnd.load(), &byte, 1);
  errno = savedErrno;
}

// Process-wide: one self-pipe, one reader thread, and the table of sources.
// Never destroyed, since the reader thread and the installed handler live as
// long as the process.
class SignalDispatcher {
 public:
  static SignalDispatcher& shared() {
    static SignalDispatcher* dispatcher = new SignalDispatcher;
    return *dispatcher;
  }

  void add(const std::shared_ptr<SignalSource::Registration>& registration) {
    std::lock_guard lock(mutex_);
    registrations_.push_back(registration);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(registration->signal, &action, nullptr);
  }

  void remove(const std::shared_ptr<SignalSource::Registration>& registration) {
    std::lock_guard lock(mutex_);
    std::erase(registrations_, registration);
    for (const auto& other : registrations_)
      if (other->signal == registration->signal) return;
    ::signal(registration->signal, SIG_IGN);
  }

 private:
  SignalDispatcher() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      std::perror("signal pipe");
      std::abort();
    }
    readEnd_ = fds[0];
    // The reader blocks; only the handler's end must never block.
    fcntl(readEnd_, F_SETFL, fcntl(readEnd_, F_GETFL) & ~O_NONBLOCK);
    pipeWriteEnd.store(fds[1]);
    std::thread([this] { readLoop(); }).detach();
  }

  void readLoop() {
    pthread_setname_np(pthread_self(), "signals");
    // Deliveries go to other threads, never this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    unsigned char buffer[64];
    for (;;) {
      ssize_t n = ::read(readEnd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) dispatch(buffer[i]);
    }
  }

  void dispatch(int signal) {
    std::lock_guard lock(mutex_);
    for (const auto& registration : registrations_) {
      if (registration->signal != signal) continue;
      registration->queue->async([registration] {
        {
          std::lock_guard lock(registration->mutex);
          if (!registration->active) return;
        }
        registration->handler();
      });
    }
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<SignalSource::Registration>> registrations_;
  int readEnd_ = -1;
};

}  // namespace

SignalSource::SignalSource(Queue& queue, int signal, std::function<void()> handler)
    : registration_(std::make_shared<Registration>()) {
  registration_->queue = &queue;
  registration_->signal = signal;
  registration_->handler = std::move(handler);
  SignalDispatcher::shared().add(registration_);
}

namespace {
sigset_t setOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  return set;
}
}  // namespace

void holdSignals(std::initializer_list<int> signals) {
  sigset_t set = setOf(signals);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void releaseSignals(std::initializer_list<int> signals) {
  sigset_t set = setOf(signals);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalSource::~SignalSource() {
  {
    std::lock_guard lock(registration_->mutex);
    registration_->active = false;
  }
  SignalDispatcher::shared().remove(registration_);
}

}  // namespace orvik::support
