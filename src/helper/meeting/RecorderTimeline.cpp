/*
 * Runs a take's timeline. Samples enqueued per side go into two FIFOs, tick turns the time elapsed
 * since begin into 50 ms stereo windows written through RecorderWriter, and finish drains what is
 * left and closes the file. RecorderHealth sees every arrival and window, and its tally's total is
 * the number of windows emitted, which windowsDue subtracts from elapsed time. tick does nothing
 * until begin succeeds, and the take ends through services_.ended with status 0, 1 or 2.
 */
#include "helper/meeting/RecorderTimeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "helper/meeting/FiniteSample.h"

namespace orvik {

RecorderTimeline::RecorderTimeline(RecorderWriter& writer, Services services)
    : writer_(writer),
      services_(std::move(services)),
      health_(*services_.clock, {services_.log, services_.out, services_.rebuild}) {}

bool RecorderTimeline::begin() {
  if (auto failure = writer_.start()) {
    services_.log(*failure);
    services_.ended(2);
    return false;
  }
  services_.log(writer_.negotiated());
  startNs_ = now();
  started_ = true;
  services_.out("ready");
  return true;
}

void RecorderTimeline::enqueue(std::vector<float> samples, bool mic) {
  health_.arrived(mic);
  (mic ? mic_ : system_).push(samples);
}

int64_t RecorderTimeline::windowsDue() const {
  // Windows owed are elapsed milliseconds over windowMs minus those already emitted. For example,
  // 1030 ms with 18 emitted gives 20 − 18 = 2.
  return int64_t((now() - startNs_) / 1000000 / uint64_t(windowMs)) - health_.tally().total;
}

bool RecorderTimeline::emitWindow() {
  // Returns false without pulling, so the samples wait in the FIFOs for a later tick or the drain.
  if (!writer_.readyForMore()) return false;
  auto sys = system_.pull(windowSize);
  auto mic = mic_.pull(windowSize);
  std::vector<float> stereo(size_t(windowSize) * 2);
  double sysSquares = 0, micSquares = 0;
  float micPeak = 0;
  for (size_t i = 0; i < size_t(windowSize); ++i) {
    sys[i] = finiteSample(sys[i]);
    mic[i] = finiteSample(mic[i]);
    stereo[2 * i] = std::clamp(sys[i], -1.0f, 1.0f);
    stereo[2 * i + 1] = std::clamp(mic[i], -1.0f, 1.0f);
    micPeak = std::max(micPeak, std::fabs(mic[i]));
    sysSquares += double(sys[i]) * sys[i];
    micSquares += double(mic[i]) * mic[i];
  }
  // Levels come from the unclamped samples, so a clipped side still reports its true loudness.
  health_.window({float(std::sqrt(sysSquares / windowSize)), float(std::sqrt(micSquares / windowSize)), micPeak});
  // The frame count advances only when the append succeeds, so a failed append leaves the next
  // window's time unchanged.
  if (writer_.append(stereo.data(), windowSize, emittedFrames_)) emittedFrames_ += windowSize;
  return true;
}

void RecorderTimeline::tick() {
  if (!started_ || finishing_) return;
  health_.checkStall();
  // Due once per tick: windows emitted in this loop must not shrink it, or a
  // late tick would catch up only half of what it owes.
  const auto due = windowsDue();
  // Stops early at the first window the writer could not take.
  for (int64_t i = 0; i < due && i < maxWindowsPerTick; ++i) {
    if (!emitWindow()) break;
  }
}

void RecorderTimeline::checkMicStarted() {
  if (!started_ || finishing_ || stopRequested_) return;
  health_.checkMicStarted();
}

bool RecorderTimeline::requestStop() {
  if (stopRequested_) return false;
  stopRequested_ = true;
  return true;
}

void RecorderTimeline::finish() {
  if (finishing_) return;
  finishing_ = true;
  if (!started_) {
    services_.log("stopped before capture began; no file finalized");
    // The recorder may be opening the writer this moment; one never started
    // takes its empty file with it.
    writer_.discard();
    services_.ended(2);
    return;
  }
  auto elapsed = int64_t((now() - startNs_) / 1000000);
  for (int64_t iteration = 0;; ++iteration) {
    // Draining stops when nothing is owed and both FIFOs are empty, or after drainIterationLimit
    // iterations. Each iteration writes a window or sleeps 1 ms.
    if ((windowsDue() < 1 && system_.empty() && mic_.empty()) || iteration >= drainIterationLimit) break;
    if (writer_.readyForMore()) {
      emitWindow();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  writer_.finishInput();
  // Without a writer there is no file to finish, so the take ends with status 1.
  if (!writer_.hasWriter()) {
    services_.ended(1);
    return;
  }
  const auto& tally = health_.tally();
  int64_t total = tally.total * windowMs;
  // Warns when the windows written fall more than 2000 ms short of the elapsed time.
  if (total + 2000 < elapsed) {
    services_.log("warning: emitted " + std::to_string(total) + " ms of a " + std::to_string(elapsed) +
                  " ms take — the drain lost time");
  }
  services_.out("audible audible_ms=" + std::to_string(tally.audible * windowMs) + " total_ms=" +
                std::to_string(total) + " sys_ms=" + std::to_string(tally.systemAudible * windowMs) + " mic_ms=" +
                std::to_string(tally.micAudible * windowMs) + " elapsed_ms=" + std::to_string(elapsed) +
                " stalled_ms=" + std::to_string(tally.stalled * windowMs));
  // The callbacks are captured by value because the completion may arrive on another thread, after
  // this timeline is gone.
  writer_.finish([log = services_.log, ended = services_.ended](std::optional<std::string> failure) {
    if (failure) log(*failure);
    ended(failure ? 1 : 0);
  });
}

}  // namespace orvik
