#include "support/Queue.h"

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <exception>
#include <condition_variable>
#include <memory>
#include <vector>

namespace orvik::support {
namespace {

thread_local const Queue* currentQueue = nullptr;

// How long a thread that just ran out of work keeps looking before it
// sleeps. Request traffic comes in bursts: a short spin turns each hand-off
// between the request queue and the main thread into a cache-line transfer
// instead of a futex wake-up, and costs nothing once the burst is over.
constexpr auto kSpinBeforeSleeping = std::chrono::microseconds(20);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Schedules work on io after delay with a timer that lives as long as the wait.
void scheduleAfter(asio::io_context& io, std::chrono::nanoseconds delay, std::function<void()> work) {
  auto timer = std::make_shared<asio::steady_timer>(io, delay);
  timer->async_wait([timer, work = std::move(work)](const std::error_code& error) {
    if (!error) work();
  });
}

// Pool threads all run one io_context, so that the pool can offer context().
class GlobalQueue : public Queue {
 public:
  static constexpr int threadCount = 4;

  GlobalQueue() : guard_(io_.get_executor()) {
    for (int i = 0; i < threadCount; ++i) {
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "global");
        markCurrentThread(this);
        io_.run();
      });
    }
  }
  ~GlobalQueue() override {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  void async(std::function<void()> work) override { asio::post(io_, std::move(work)); }
  void after(std::chrono::nanoseconds delay, std::function<void()> work) override {
    scheduleAfter(io_, delay, std::move(work));
  }
  bool isCurrent() const override { return currentThreadQueue() == this; }
  const std::string& label() const override { return label_; }
  asio::io_context& context() override { return io_; }

 private:
  std::string label_ = "global";
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace

const Queue* Queue::markCurrentThread(const Queue* queue) {
  const Queue* previous = currentQueue;
  currentQueue = queue;
  return previous;
}

const Queue* Queue::currentThreadQueue() { return currentQueue; }

void Queue::sync(std::function<void()> work) {
  if (isCurrent()) {
    work();
    return;
  }
  // Shared, so that the queue's side never touches the caller's stack after
  // waking it.
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<bool> finished{false};
    std::exception_ptr error;
  };
  auto state = std::make_shared<State>();
  async([state, &work] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(state->mutex);
      state->error = error;
      state->finished.store(true, std::memory_order_release);
    }
    state->done.notify_all();
  });
  auto spinUntil = std::chrono::steady_clock::now() + kSpinBeforeSleeping;
  while (!state->finished.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spinUntil) relax();
  if (!state->finished.load(std::memory_order_acquire)) {
    std::unique_lock lock(state->mutex);
    state->done.wait(lock, [&] { return state->finished.load(std::memory_order_acquire); });
  }
  if (state->error) std::rethrow_exception(state->error);
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), guard_(io_.get_executor()) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    markCurrentThread(this);
    io_.run();
  });
}

SerialQueue::~SerialQueue() {
  assert(!isCurrent() && "a SerialQueue destroyed from its own thread");
  // Everything posted before this marker runs first; the marker then stops
  // the loop so that pending timers do not hold the destructor.
  asio::post(io_, [this] { io_.stop(); });
  thread_.join();
}

void SerialQueue::async(std::function<void()> work) { asio::post(io_, std::move(work)); }

void SerialQueue::after(std::chrono::nanoseconds delay, std::function<void()> work) {
  scheduleAfter(io_, delay, std::move(work));
}

bool SerialQueue::isCurrent() const { return currentThreadQueue() == this; }

// The process-wide queues are never destroyed: blocks on other threads may
// still submit to them while the process exits.
MainQueue& MainQueue::shared() {
  static MainQueue* queue = new MainQueue;
  return *queue;
}

MainQueue::MainQueue() : guard_(io_.get_executor()) {}

void MainQueue::run() {
  {
    std::lock_guard lock(stopMutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
    io_.restart();
  }
  const Queue* previous = markCurrentThread(this);
  // A stop() between the unlock above and the loop leaves io_ stopped, so the
  // loop ends at once rather than missing it. The work guard keeps io_ from
  // running out of work, so only stop() ends it.
  while (!io_.stopped()) {
    if (io_.poll() > 0) continue;
    bool ran = false;
    auto spinUntil = std::chrono::steady_clock::now() + kSpinBeforeSleeping;
    while (!io_.stopped() && std::chrono::steady_clock::now() < spinUntil) {
      if (io_.poll() > 0) {
        ran = true;
        break;
      }
      relax();
    }
    if (!ran && !io_.stopped()) io_.run_one();
  }
  markCurrentThread(previous);
  std::lock_guard lock(stopMutex_);
  stopRequested_ = false;
}

void MainQueue::stop() {
  std::lock_guard lock(stopMutex_);
  stopRequested_ = true;
  io_.stop();
}

void MainQueue::async(std::function<void()> work) { asio::post(io_, std::move(work)); }

void MainQueue::after(std::chrono::nanoseconds delay, std::function<void()> work) {
  scheduleAfter(io_, delay, std::move(work));
}

bool MainQueue::isCurrent() const { return currentThreadQueue() == this; }

Queue& mainQueue() { return MainQueue::shared(); }

Queue& globalQueue() {
  static GlobalQueue* queue = new GlobalQueue;
  return *queue;
}

}  // namespace orvik::support
