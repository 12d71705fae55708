#include "support/Clock.h"

#include <time.h>

namespace orvik::support {
namespace {

uint64_t read(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

uint64_t uptimeRawNs() { return read(CLOCK_MONOTONIC_RAW); }
uint64_t uptimeNs() { return read(CLOCK_MONOTONIC); }
uint64_t SystemClock::nowNs() const { return uptimeNs(); }

}  // namespace orvik::support
