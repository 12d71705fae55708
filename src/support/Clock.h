#pragma once
// Time sources. Raw uptime (CLOCK_MONOTONIC_RAW) is the base of every "now_ns"
// and event time stamp; logic that reads time takes a Clock so tests can drive
// it by hand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace orvik::support {

uint64_t uptimeRawNs();  // CLOCK_MONOTONIC_RAW
uint64_t uptimeNs();     // CLOCK_MONOTONIC

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t nowNs() const = 0;
};

// Monotonic uptime (uptimeNs).
class SystemClock : public Clock {
 public:
  uint64_t nowNs() const override;
};

// Moves only when told to. Safe from any thread.
class ManualClock : public Clock {
 public:
  explicit ManualClock(uint64_t startNs = 0) : now_(startNs) {}
  uint64_t nowNs() const override { return now_.load(); }
  void set(uint64_t ns) { now_.store(ns); }
  void advance(uint64_t ns) { now_.fetch_add(ns); }

 private:
  std::atomic<uint64_t> now_;
};

// A time limit a slow machine may lengthen (sanitizer builds driving real
// applications under load): the whole milliseconds, 1 to 600000, in the
// environment variable `name`; none when unset or anything else.
std::optional<std::chrono::milliseconds> limitFromEnvironment(const char* name);

}  // namespace orvik::support
