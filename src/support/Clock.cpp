/*
 * Reads the monotonic clocks as whole nanoseconds and reads an optional millisecond limit from the
 * environment.
 */
#include "support/Clock.h"

#include <time.h>

#include <cstdlib>

namespace orvik::support {
namespace {

uint64_t read(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  // Seconds scaled to nanoseconds plus the fraction: 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

uint64_t uptimeRawNs() { return read(CLOCK_MONOTONIC_RAW); }
uint64_t uptimeNs() { return read(CLOCK_MONOTONIC); }
uint64_t SystemClock::nowNs() const { return uptimeNs(); }

std::optional<std::chrono::milliseconds> limitFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  unsigned long long ms = std::strtoull(text, &end, 10);
  // Trailing text, zero or more than ten minutes gives none: "250ms" stops parsing at "m" and is
  // refused.
  if (*end != '\0' || ms == 0 || ms > 600'000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace orvik::support
