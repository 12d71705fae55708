// Health of a take: inputs that stop delivering (stalls, with rebuild
// requests and the stalled time) and a microphone that delivers nothing or
// only silence.
#include "helper/meeting/MeetingRecorder.h"

namespace orvik {

// An arrival time of zero means that side never delivered, which is not a stall. The lastArrivalNs
// < nowNs test keeps the unsigned subtraction from wrapping if the clock reads earlier than the
// stamp.
bool MeetingRecorder::quiet(uint64_t lastArrivalNs, uint64_t nowNs) const {
  return lastArrivalNs != 0 && lastArrivalNs < nowNs && nowNs - lastArrivalNs > stallAfterNs;
}

// Unlike quiet(), a side that never delivered counts as silent here. So this is true only when
// neither side has delivered within stallAfterNs.
bool MeetingRecorder::nothingArriving() const {
  uint64_t at = now();
  bool systemSilent = lastSysInputNs == 0 || quiet(lastSysInputNs, at);
  bool micSilent = lastMicInputNs == 0 || quiet(lastMicInputNs, at);
  return systemSilent && micSilent;
}

void MeetingRecorder::checkStall() {
  uint64_t at = now();
  bool systemQuiet = quiet(lastSysInputNs, at);
  bool micQuiet = quiet(lastMicInputNs, at);
  // One quiet side is enough to count as a stall.
  bool stall = systemQuiet || micQuiet;
  if (stall && !stalled) {
    stalled = true;
    stallSinceNs = stallRebuildAskedNs = at;
    // The 5 s that passed before the stall was noticed.
    if (nothingArriving()) stalledWindows += 100;
    err(std::string("capture stalled (system quiet: ") + (systemQuiet ? "true" : "false") +
        ", mic quiet: " + (micQuiet ? "true" : "false") + "); rebuilding");
    scheduleRebuild("the capture stalled");
    return;
  }
  if (stall && stalled) {
    // While the stall lasts, a new rebuild is requested each time more than stallRebuildEveryNs
    // has passed since the last request.
    if (at - stallRebuildAskedNs > stallRebuildEveryNs) {
      stallRebuildAskedNs = at;
      scheduleRebuild("the capture is still stalled");
    }
    if (!stallWarned && at - stallSinceNs > stallWarnAfterNs) {
      stallWarned = true;
      out("warning capture_stalled");
    }
    return;
  }
  if (!stall && stalled) {
    stalled = false;
    err("capture resumed");
  }
}

void MeetingRecorder::micCheckAfterStart() {
  // micFrameArrived is set for every microphone buffer, even one that converted to nothing, so
  // this warning means no mic buffer came at all.
  if (!sessionStarted || finishing || stopRequested || micFrameArrived) return;
  err("warning: no microphone audio after 5s — mic permission may be denied; recording far-end (system) audio only");
  out("warning mic_silent");
}

void MeetingRecorder::maybeWarnMicSilent() {
  // Warns at most once per take. It needs enough windows in total and enough audible system
  // windows, while the mic's peak over the whole take stayed below micDeadPeakFloor.
  if (micSilentWarned || totalWindows < micDeadMinTotalWindows || sysAudibleWindows < micDeadMinSysAudibleWindows ||
      micPeak >= micDeadPeakFloor) {
    return;
  }
  micSilentWarned = true;
  out("warning mic_silent");
}

}  // namespace orvik
