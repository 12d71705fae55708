#include "support/Timer.h"

#include "support/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace orvik::support {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(OneShotTimer, FiresOnceOnTheQueueAfterTheDelay) {
  SerialQueue queue("one-shot");
  Semaphore fired;
  int calls = 0;
  bool onQueue = false;
  auto start = SteadyClock::now();
  SteadyClock::duration elapsed{};
  OneShotTimer timer(queue, 20ms, [&] {
    elapsed = SteadyClock::now() - start;
    onQueue = queue.isCurrent();
    ++calls;
    fired.signal();
  });
  ASSERT_TRUE(fired.waitFor(10s));
  EXPECT_FALSE(fired.waitFor(60ms));
  queue.sync([] {});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onQueue);
  EXPECT_GE(elapsed, 20ms);
}

TEST(OneShotTimer, CancelledOrDestroyedTimerNeverFires) {
  SerialQueue queue("one-shot-cancel");
  std::atomic<int> calls{0};
  OneShotTimer cancelled(queue, 10ms, [&] { ++calls; });
  cancelled.cancel();
  cancelled.cancel();  // twice is harmless
  { OneShotTimer destroyed(queue, 10ms, [&] { ++calls; }); }
  Semaphore waited;
  queue.after(100ms, [&] { waited.signal(); });
  ASSERT_TRUE(waited.waitFor(10s));
  EXPECT_EQ(calls.load(), 0);
}

TEST(RepeatingTimer, KeepsAbsoluteDeadlinesAndCatchesUpMissedOnes) {
  constexpr auto start = 20ms;
  constexpr auto interval = 20ms;
  constexpr int wanted = 15;
  SerialQueue queue("repeating");
  std::vector<SteadyClock::time_point> calls;
  Semaphore enough;
  auto before = SteadyClock::now();
  RepeatingTimer timer(queue, start, interval, [&] {
    calls.push_back(SteadyClock::now());
    // A late queue: five deadlines pass while the first call runs.
    if (calls.size() == 1) std::this_thread::sleep_for(5 * interval);
    if (calls.size() == wanted) enough.signal();
  });
  auto after = SteadyClock::now();
  ASSERT_TRUE(enough.waitFor(30s));

  auto sampled = SteadyClock::now();
  size_t count = 0;
  std::vector<SteadyClock::time_point> seen;
  queue.sync([&] { seen = calls; });
  count = seen.size();
  auto dueBy = [&](SteadyClock::time_point origin, SteadyClock::time_point now) -> long {
    if (now < origin + start) return 0;
    return static_cast<long>((now - origin - start) / interval) + 1;
  };
  // No call before its deadline.
  for (size_t k = 0; k < seen.size(); ++k) EXPECT_GE(seen[k], before + start + k * interval) << "call " << k;
  // Every due deadline got its call: a timer that re-arms relative to the
  // handler would have lost the five deadlines the first call overran. The
  // slack of three covers a queue that has not yet caught up.
  EXPECT_GE(static_cast<long>(count), dueBy(after, sampled) - 3);
  EXPECT_LE(static_cast<long>(count), dueBy(before, SteadyClock::now()));
}

TEST(RepeatingTimer, CancelFromTheHandlerStopsAtOnce) {
  SerialQueue queue("repeating-self");
  int calls = 0;
  std::unique_ptr<RepeatingTimer> timer;
  queue.sync([&] {
    timer = std::make_unique<RepeatingTimer>(queue, 0ms, 1ms, [&] {
      if (++calls == 3) timer->cancel();
    });
  });
  Semaphore waited;
  queue.after(100ms, [&] { waited.signal(); });
  ASSERT_TRUE(waited.waitFor(10s));
  queue.sync([&] { EXPECT_EQ(calls, 3); });
  timer.reset();
}

TEST(RepeatingTimer, NoCallStartsAfterCancelReturns) {
  // Races cancel from this thread against a fast timer on the queue; at most
  // the one call already under way may run after cancel returns.
  SerialQueue queue("repeating-cancel");
  for (int round = 0; round < 30; ++round) {
    std::atomic<bool> cancelReturned{false};
    std::atomic<int> callsAfterCancel{0};
    std::atomic<int> calls{0};
    RepeatingTimer timer(queue, 0ms, 100us, [&] {
      if (cancelReturned.load()) ++callsAfterCancel;
      ++calls;
    });
    while (calls.load() < round % 5) std::this_thread::yield();
    timer.cancel();
    cancelReturned = true;
    Semaphore waited;
    queue.after(5ms, [&] { waited.signal(); });
    ASSERT_TRUE(waited.waitFor(10s));
    EXPECT_LE(callsAfterCancel.load(), 1) << "round " << round;
  }
}

TEST(RepeatingTimer, DestructorCancels) {
  SerialQueue queue("repeating-destroy");
  std::atomic<int> calls{0};
  { RepeatingTimer timer(queue, 10ms, 10ms, [&] { ++calls; }); }
  Semaphore waited;
  queue.after(80ms, [&] { waited.signal(); });
  ASSERT_TRUE(waited.waitFor(10s));
  EXPECT_EQ(calls.load(), 0);
}

TEST(RepeatingTimer, RunsOnTheMainQueue) {
  MainQueue queue;
  int calls = 0;
  bool allOnMain = true;
  RepeatingTimer timer(queue, 0ms, 2ms, [&] {
    allOnMain = allOnMain && queue.isCurrent();
    if (++calls == 5) queue.stop();
  });
  queue.run();
  timer.cancel();
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(allOnMain);
}

}  // namespace
}  // namespace orvik::support
