#pragma once
// Dispatch queues over Asio. Every queue is an io_context run by its own
// thread(s); work items are std::function<void()> blocks.
#include <asio.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvik::support {

class Queue {
 public:
  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  virtual ~Queue() = default;

  // Submits work and returns at once. Safe from any thread.
  virtual void async(std::function<void()> work) = 0;

  // Runs work on the queue and returns once it has run; an exception thrown
  // by work is rethrown here. Calling sync for the queue the caller is already
  // on is a programming error; the work then runs inline instead of
  // deadlocking. Blocks while the queue is not running (e.g. the main queue
  // before run()).
  void sync(std::function<void()> work);

  // Submits work to run once delay has passed (steady clock). Safe from any
  // thread.
  virtual void after(std::chrono::nanoseconds delay, std::function<void()> work) = 0;

  // True when called from a thread that is running this queue's work.
  virtual bool isCurrent() const = 0;
  virtual const std::string& label() const = 0;

  // The io_context behind the queue, for timers and other Asio objects whose
  // handlers must run on this queue.
  virtual asio::io_context& context() = 0;

 protected:
  // Marks the calling thread as running `queue` (nullptr: none) and returns
  // the previous mark, so that isCurrent can be answered without locks.
  static const Queue* markCurrentThread(const Queue* queue);
  static const Queue* currentThreadQueue();
};

// One thread, blocks run one at a time in submission order.
//
// Destruction: every block submitted before the destructor starts runs to
// completion, then the thread is joined. Blocks those blocks submit in turn,
// and delayed blocks whose time has not come, are dropped. A SerialQueue must
// not be destroyed from its own thread.
class SerialQueue : public Queue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;

  void async(std::function<void()> work) override;
  void after(std::chrono::nanoseconds delay, std::function<void()> work) override;
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }
  asio::io_context& context() override { return io_; }

 private:
  std::string label_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// The process's main run loop, run by the main thread. Blocks submitted
// before run() starts are kept and run once it does.
class MainQueue : public Queue {
 public:
  static MainQueue& shared();

  // Tests may make their own; the process uses shared().
  MainQueue();

  // Runs blocks on the calling thread until stop(). A stop() requested while
  // not running makes the next run() return at once.
  void run();
  // Safe from any thread, including from a block on this queue.
  void stop();

  void async(std::function<void()> work) override;
  void after(std::chrono::nanoseconds delay, std::function<void()> work) override;
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }
  asio::io_context& context() override { return io_; }

 private:
  std::string label_ = "main";
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::mutex stopMutex_;
  bool stopRequested_ = false;
};

// = MainQueue::shared().
Queue& mainQueue();

// A shared concurrent pool (four threads): blocks may run at the same time and
// in any order. isCurrent is true on any of the pool's threads. Lives as long
// as the process.
Queue& globalQueue();

}  // namespace orvik::support
