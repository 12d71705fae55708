/*
 * Checks the three queue kinds. SerialQueue runs blocks one at a time, in order, on its own named
 * thread. MainQueue runs blocks only inside run() on the calling thread, until stop(). globalQueue
 * runs blocks concurrently. Most tests end with an empty sync or a Semaphore wait, so the queue
 * has finished with the plain vectors and bools before the test thread reads them.
 */
#include "support/Queue.h"

#include "support/Semaphore.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace orvik::support {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrder) {
  SerialQueue queue("order");
  std::vector<int> seen;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 1000; ++i) {
    queue.async([&, i] {
      // A nonzero result from fetch_add means another block was still running, which a serial
      // queue must not allow.
      if (running.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      running.fetch_sub(1);
    });
  }
  // The empty sync runs behind all 1000 asyncs, so seen is complete and the queue no longer
  // touches it.
  queue.sync([] {});
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, SyncRunsOnTheQueueAndWaits) {
  SerialQueue queue("sync");
  EXPECT_FALSE(queue.isCurrent());
  bool ranOnQueue = false;
  bool ran = false;
  queue.sync([&] {
    // The sleep shows that sync blocks the caller until the block finishes, not merely until it
    // starts.
    std::this_thread::sleep_for(20ms);
    ranOnQueue = queue.isCurrent();
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ranOnQueue);
}

TEST(SerialQueue, SyncRethrowsAndSyncFromTheQueueRunsInline) {
  SerialQueue queue("throw");
  // An exception thrown inside the block comes out of sync on the calling thread.
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);

  std::vector<int> order;
  queue.sync([&] {
    order.push_back(1);
    queue.sync([&] { order.push_back(2); });  // would deadlock if queued
    order.push_back(3);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, AfterRunsNoEarlierThanTheDelayAndByDeadline) {
  SerialQueue queue("after");
  Semaphore done;
  std::vector<char> order;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration lateElapsed{};
  queue.after(300ms, [&] {
    lateElapsed = std::chrono::steady_clock::now() - start;
    order.push_back('L');
    done.signal();
  });
  // This block is submitted later but has a shorter delay, and it must still run first. Delayed
  // blocks are therefore ordered by deadline, not by submission.
  queue.after(10ms, [&] { order.push_back('E'); });
  ASSERT_TRUE(done.waitFor(10s));
  // done is signalled from inside the late block. The empty sync waits for that block to return
  // before order is read.
  queue.sync([] {});
  EXPECT_EQ(order, (std::vector<char>{'E', 'L'}));
  EXPECT_GE(lateElapsed, 300ms);
}

TEST(SerialQueue, DestructorFinishesSubmittedWorkAndDropsPendingDelays) {
  std::atomic<int> ran{0};
  std::atomic<bool> delayedRan{false};
  {
    SerialQueue queue("drain");
    // At destruction this hour-long delay is still pending and must be dropped, while all 50
    // asyncs must have run before the destructor returns.
    queue.after(1h, [&] { delayedRan = true; });
    for (int i = 0; i < 50; ++i) {
      queue.async([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 50);
  EXPECT_FALSE(delayedRan.load());
}

TEST(SerialQueue, ThreadIsNamedAfterTheLabel) {
  struct Case {
    std::string label, threadName;
  } cases[] = {{"short", "short"}, {"com.example.recorder.audio", "com.example.rec"}};
  for (const auto& c : cases) {
    SerialQueue queue(c.label);
    EXPECT_EQ(queue.label(), c.label);
    char name[32] = {};
    // The name is read inside a block because that runs on the queue's own thread.
    queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    EXPECT_EQ(std::string(name), c.threadName);
  }
}

TEST(MainQueue, KeepsBlocksSubmittedBeforeRunAndStopsOnRequest) {
  MainQueue queue;
  std::vector<int> order;
  bool currentInside = false;
  // Blocks queued before run() are kept, and they run in order once run() starts on this thread.
  queue.async([&] { order.push_back(1); });
  queue.async([&] {
    order.push_back(2);
    currentInside = queue.isCurrent();
    // Calling stop() inside a block makes run() return after this block.
    queue.stop();
  });
  EXPECT_FALSE(queue.isCurrent());
  queue.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(currentInside);
  // isCurrent is true only while run() is executing.
  EXPECT_FALSE(queue.isCurrent());

  // Work submitted after a stop waits for the next run.
  queue.async([&] {
    order.push_back(3);
    queue.stop();
  });
  queue.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, StopBeforeRunMakesRunReturn) {
  MainQueue queue;
  // A stop with no run() in progress is remembered, so the next run() returns at once. It is also
  // used up, because the following run() does run the new block.
  queue.stop();
  queue.run();  // returns at once
  bool ran = false;
  queue.async([&] {
    ran = true;
    queue.stop();
  });
  queue.run();
  EXPECT_TRUE(ran);
}

TEST(MainQueue, OtherThreadsSyncOntoTheRunningLoop) {
  MainQueue queue;
  // The test thread must be inside run() while the worker syncs onto it. The worker calls stop()
  // last, so run() returns and join can complete.
  std::thread worker([&] {
    int value = 0;
    bool onMain = false;
    queue.sync([&] {
      value = 42;
      onMain = queue.isCurrent();
    });
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(onMain);
    bool delayed = false;
    Semaphore done;
    queue.after(5ms, [&] {
      delayed = true;
      done.signal();
    });
    EXPECT_TRUE(done.waitFor(10s));
    EXPECT_TRUE(delayed);
    queue.stop();
  });
  queue.run();
  worker.join();
}

TEST(MainQueue, SharedIsTheMainQueue) {
  // mainQueue() and MainQueue::shared() are the same object, and the test thread is not running
  // it.
  EXPECT_EQ(&mainQueue(), &MainQueue::shared());
  EXPECT_FALSE(mainQueue().isCurrent());
}

TEST(GlobalQueue, RunsBlocksConcurrently) {
  // Four blocks that each wait for all four can only finish on four threads.
  constexpr int blocks = 4;
  std::mutex mutex;
  std::condition_variable allArrived;
  int arrived = 0;
  std::atomic<int> finishedTogether{0};
  std::atomic<int> onGlobal{0};
  Semaphore done;
  for (int i = 0; i < blocks; ++i) {
    globalQueue().async([&] {
      if (globalQueue().isCurrent()) ++onGlobal;
      {
        std::unique_lock lock(mutex);
        ++arrived;
        allArrived.notify_all();
        // Each block waits up to 10 s for all four to arrive. With fewer than four threads, some
        // blocks would only time out, and those would not count as finishing together.
        if (allArrived.wait_for(lock, 10s, [&] { return arrived == blocks; })) ++finishedTogether;
      }
      done.signal();
    });
  }
  // One wait for each block's signal.
  for (int i = 0; i < blocks; ++i) ASSERT_TRUE(done.waitFor(20s));
  EXPECT_EQ(finishedTogether.load(), blocks);
  EXPECT_EQ(onGlobal.load(), blocks);
  EXPECT_FALSE(globalQueue().isCurrent());
}

}  // namespace
}  // namespace orvik::support
