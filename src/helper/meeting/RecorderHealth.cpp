/*
 * Tracks a take's health from the arrival stamps and per-window levels its owner supplies, and
 * reports through the injected log, warn and rebuild callbacks. checkStall compares each side's
 * last arrival with the clock to enter and leave a stalled state. window adds each emitted window
 * to the tally and watches for a silent microphone. Stalled time counts only while nothing arrives
 * from either side.
 */
#include "helper/meeting/RecorderHealth.h"

#include <algorithm>

namespace orvik {

RecorderHealth::RecorderHealth(const support::Clock& clock, Reports reports)
    : clock_(clock), reports_(std::move(reports)) {}

void RecorderHealth::arrived(bool mic) { (mic ? lastMicNs_ : lastSystemNs_) = now(); }

bool RecorderHealth::quiet(uint64_t lastArrivalNs, uint64_t nowNs) const {
  // Zero means the side never delivered, which is not a stall. The ordering test keeps the
  // unsigned subtraction from wrapping.
  return lastArrivalNs != 0 && lastArrivalNs < nowNs && nowNs - lastArrivalNs > stallAfterNs;
}

bool RecorderHealth::nothingArriving() const {
  uint64_t at = now();
  bool systemSilent = lastSystemNs_ == 0 || quiet(lastSystemNs_, at);
  bool micSilent = lastMicNs_ == 0 || quiet(lastMicNs_, at);
  return systemSilent && micSilent;
}

void RecorderHealth::checkStall() {
  uint64_t at = now();
  bool systemQuiet = quiet(lastSystemNs_, at);
  bool micQuiet = quiet(lastMicNs_, at);
  bool stall = systemQuiet || micQuiet;
  // Entering a stall stamps both the stall start and the last rebuild request, so the first repeat
  // comes stallRebuildEveryNs later.
  if (stall && !stalled_) {
    stalled_ = true;
    stallSinceNs_ = stallRebuildAskedNs_ = at;
    // The 5 s that passed before the stall was noticed.
    if (nothingArriving()) tally_.stalled += 100;
    reports_.log(std::string("capture stalled (system quiet: ") + (systemQuiet ? "true" : "false") +
                 ", mic quiet: " + (micQuiet ? "true" : "false") + "); rebuilding");
    reports_.rebuild("the capture stalled");
    return;
  }
  if (stall && stalled_) {
    // While the stall lasts, a rebuild is requested whenever more than stallRebuildEveryNs has
    // passed since the last one.
    if (at - stallRebuildAskedNs_ > stallRebuildEveryNs) {
      stallRebuildAskedNs_ = at;
      reports_.rebuild("the capture is still stalled");
    }
    if (!stallWarned_ && at - stallSinceNs_ > stallWarnAfterNs) {
      stallWarned_ = true;
      reports_.warn("warning capture_stalled");
    }
    return;
  }
  if (!stall && stalled_) {
    stalled_ = false;
    reports_.log("capture resumed");
  }
}

void RecorderHealth::window(const Window& levels) {
  micPeak_ = std::max(micPeak_, levels.micPeak);
  tally_.total += 1;
  if (stalled_ && nothingArriving()) tally_.stalled += 1;
  // A window audible on both sides counts once in audible but once in each side's count.
  if (levels.systemRms >= audibleRmsFloor) {
    tally_.systemAudible += 1;
    if (levels.micRms >= audibleRmsFloor) tally_.micAudible += 1;
    tally_.audible += 1;
  } else if (levels.micRms >= audibleRmsFloor) {
    tally_.micAudible += 1;
    tally_.audible += 1;
  }
  // A microphone that delivers only silence for a minute while the system
  // side was audible is probably muted or the wrong one; said once.
  if (micSilentWarned_ || tally_.total < micDeadMinTotalWindows ||
      tally_.systemAudible < micDeadMinSysAudibleWindows || micPeak_ >= micDeadPeakFloor) {
    return;
  }
  micSilentWarned_ = true;
  reports_.warn("warning mic_silent");
}

void RecorderHealth::checkMicStarted() {
  // Stays silent once any microphone buffer arrived, even one that converted to nothing.
  if (micFrameArrived_) return;
  reports_.log("warning: no microphone audio after 5s — mic permission may be denied; recording far-end (system) "
               "audio only");
  reports_.warn("warning mic_silent");
}

}  // namespace orvik
