// The sound server's loop thread: with its waits stretched (the wake
// interval), timers that fall due still fire on time, and stopping it never
// waits a stretched wait out.
#include <gtest/gtest.h>

#include <pulse/timeval.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/linux/audio/LoopThread.h"

namespace orvik::linux_audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far longer than any test waits: a loop that held anything back for it
// would fail.
constexpr auto kLongInterval = 60s;

timeval in(std::chrono::milliseconds delay) {
  timeval when{};
  gettimeofday(&when, nullptr);
  pa_timeval_add(&when, pa_usec_t(delay.count()) * PA_USEC_PER_MSEC);
  return when;
}

template <class Done>
bool within(std::chrono::seconds limit, Done done) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A timer that fires every 5 ms, counting.
struct Ticker {
  std::atomic<int> ticks{0};
  static void fire(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
    static_cast<Ticker*>(data)->ticks++;
    timeval next = in(5ms);
    api->time_restart(event, &next);
  }
};

TEST(LoopThread, TimersFallingDueInsideTheIntervalFireOnTime) {
  LoopThread loop;
  loop.setWakeInterval(kLongInterval);
  Ticker ticker;
  timeval first = in(5ms);
  loop.api()->time_new(loop.api(), &first, &Ticker::fire, &ticker);
  ASSERT_TRUE(loop.start());
  EXPECT_TRUE(within(10s, [&] { return ticker.ticks.load() >= 20; })) << ticker.ticks.load() << " ticks";
}

// Stopping (the destructor) from each state the loop can be in.
TEST(LoopThread, StopsPromptlyFromAnyState) {
  struct Case {
    const char* state;
    bool start;
    bool stretched;  // woke just now, so its next wait is stretched
  };
  for (const Case& c : {Case{"never started", false, false}, Case{"waiting for events", true, false},
                        Case{"in a stretched wait", true, true}}) {
    SCOPED_TRACE(c.state);
    auto loop = std::make_unique<LoopThread>();
    std::promise<void> woke;
    if (c.stretched) {
      loop->setWakeInterval(kLongInterval);
      timeval now = in(0ms);
      loop->api()->time_new(
          loop->api(), &now,
          [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            static_cast<std::promise<void>*>(data)->set_value();
          },
          &woke);
    }
    if (c.start) {
      ASSERT_TRUE(loop->start());
    }
    if (c.stretched) {
      ASSERT_EQ(woke.get_future().wait_for(10s), std::future_status::ready);
    }
    auto stopped = std::async(std::launch::async, [&] { loop.reset(); });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
    stopped.wait();
  }
}

}  // namespace
}  // namespace orvik::linux_audio
