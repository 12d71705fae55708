/*
 * Checks Semaphore counting. An initial count is used up by waits. Zero or negative timeouts, and
 * deadlines already past, return without blocking. A timed wait with no signal lasts at least its
 * timeout, and a signal from another thread wakes a waiter.
 */
#include "support/Semaphore.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvik::support {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, CountsSignals) {
  Semaphore semaphore(2);
  EXPECT_TRUE(semaphore.waitFor(0ns));
  // A negative timeout acts like zero, and the second unit of the initial count is taken without
  // waiting.
  EXPECT_TRUE(semaphore.waitFor(-1s));
  EXPECT_FALSE(semaphore.waitFor(0ns));
  semaphore.signal();
  semaphore.wait();
  // The count is back to zero after signal then wait, so a deadline in the past fails at once.
  EXPECT_FALSE(semaphore.waitUntil(std::chrono::steady_clock::now() - 1s));
}

TEST(Semaphore, TimesOutWithoutASignal) {
  Semaphore semaphore;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(semaphore.waitFor(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(semaphore.waitUntil(std::chrono::steady_clock::now() + 10ms));
}

TEST(Semaphore, SignalFromAnotherThreadWakesTheWaiter) {
  Semaphore semaphore;
  std::thread signaller([&] {
    std::this_thread::sleep_for(10ms);
    semaphore.signal();
  });
  EXPECT_TRUE(semaphore.waitFor(10s));
  signaller.join();
  EXPECT_FALSE(semaphore.waitFor(0ns));
}

}  // namespace
}  // namespace orvik::support
