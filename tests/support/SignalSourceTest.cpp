/*
 * Checks SignalSource. While sources exist, a raised signal runs each registered handler on its
 * own queue instead of the signal's default action, and each raise triggers a call. After the
 * sources are destroyed, a raised SIGTERM must neither end the process nor call any handler.
 */
#include "support/SignalSource.h"

#include "support/Semaphore.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

namespace orvik::support {
namespace {

using namespace std::chrono_literals;

TEST(SignalSource, TerminationSignalRunsHandlersOnTheirQueuesInsteadOfKilling) {
  SerialQueue first("signal-first");
  SerialQueue second("signal-second");
  Semaphore delivered;
  std::atomic<bool> firstOnQueue{false};
  std::atomic<bool> secondOnQueue{false};
  {
    SignalSource a(first, SIGTERM, [&] {
      firstOnQueue = first.isCurrent();
      delivered.signal();
    });
    SignalSource b(second, SIGTERM, [&] {
      secondOnQueue = second.isCurrent();
      delivered.signal();
    });
    ASSERT_EQ(::raise(SIGTERM), 0);
    // There are two waits because both SIGTERM sources must each respond to the single raise.
    ASSERT_TRUE(delivered.waitFor(10s));
    ASSERT_TRUE(delivered.waitFor(10s));
    EXPECT_TRUE(firstOnQueue);
    EXPECT_TRUE(secondOnQueue);
  }
  // Once the sources are gone the signal stays harmless.
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_FALSE(delivered.waitFor(50ms));
}

TEST(SignalSource, EachDeliveryCallsTheHandler) {
  SerialQueue queue("signal-repeat");
  Semaphore delivered;
  SignalSource source(queue, SIGUSR1, [&] { delivered.signal(); });
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::raise(SIGUSR1), 0);
    // Waiting after each raise keeps the deliveries apart, so each one must produce its own call.
    ASSERT_TRUE(delivered.waitFor(10s)) << "delivery " << i;
  }
}

}  // namespace
}  // namespace orvik::support
