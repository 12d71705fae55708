#pragma once
// Health of a take, driven by a clock: inputs that stop delivering (stalls,
// with rebuild requests and the stalled time), a microphone that delivers
// nothing or only silence, and the tally of windows the summary reports.
// No queues of its own: its owner calls it from one thread (the state queue).
#include <cstdint>
#include <functional>
#include <string>

#include "support/Clock.h"

namespace orvik {

class RecorderHealth {
 public:
  struct Reports {
    std::function<void(const std::string& line)> log;    // a diagnostic, without "record: "
    std::function<void(const std::string& token)> warn;  // an output line, without its newline
    std::function<void(std::string reason)> rebuild;     // ask for a new capture graph
  };

  // Counts of 50 ms windows.
  struct Tally {
    int64_t total = 0;
    int64_t audible = 0;
    int64_t systemAudible = 0;
    int64_t micAudible = 0;
    int64_t stalled = 0;
  };

  // The levels of one emitted window.
  struct Window {
    float systemRms = 0;
    float micRms = 0;
    float micPeak = 0;
  };

  static constexpr float audibleRmsFloor = 0.005f;
  static constexpr float micDeadPeakFloor = 0.0005f;
  static constexpr int64_t micDeadMinTotalWindows = 1200;
  static constexpr int64_t micDeadMinSysAudibleWindows = 100;
  static constexpr uint64_t stallAfterNs = 5'000'000'000ull;
  static constexpr uint64_t stallWarnAfterNs = 15'000'000'000ull;
  static constexpr uint64_t stallRebuildEveryNs = 10'000'000'000ull;

  RecorderHealth(const support::Clock& clock, Reports reports);

  // Samples of one side arrived now.
  void arrived(bool mic);
  // A microphone buffer arrived, even one that converted to nothing.
  void micFrameArrived() { micFrameArrived_ = true; }
  // Once per tick: notices a stall, asks for rebuilds while it lasts, warns
  // once per take when it runs long, and notices the end of it.
  void checkStall();
  // Once per emitted window.
  void window(const Window& levels);
  // Once, 5 s into the take.
  void checkMicStarted();

  const Tally& tally() const { return tally_; }

 private:
  uint64_t now() const { return clock_.nowNs(); }
  bool quiet(uint64_t lastArrivalNs, uint64_t nowNs) const;
  bool nothingArriving() const;

  const support::Clock& clock_;
  Reports reports_;
  Tally tally_;
  float micPeak_ = 0;
  bool micSilentWarned_ = false;
  bool micFrameArrived_ = false;
  uint64_t lastSystemNs_ = 0;
  uint64_t lastMicNs_ = 0;
  bool stalled_ = false;
  bool stallWarned_ = false;
  uint64_t stallSinceNs_ = 0;
  uint64_t stallRebuildAskedNs_ = 0;
};

}  // namespace orvik
