/*
 * Turns a frame-by-speaker probability table into speaker turns. For each speaker's column it
 * finds runs of frames above the threshold, keeps those lasting at least minDuration, and orders
 * all turns by start time.
 */
#include <algorithm>

#include "tarvic3/Tarvic3Diarizer.h"

namespace tarvic3 {

std::vector<Tarvic3Segment> Tarvic3Diarizer::segments(const std::vector<float>& probabilities, long frameCount,
                                                      int numSpeakers, float threshold, float frameSeconds,
                                                      float minDuration) {
  std::vector<Tarvic3Segment> found;
  for (int s = 0; s < numSpeakers; ++s) {
    long runStart = -1;
    // t runs one step past the last frame. That step counts as inactive, so a run reaching the end
    // of the stream is still closed and measured.
    for (long t = 0; t <= frameCount; ++t) {
      const bool active =
          t < frameCount && probabilities[static_cast<size_t>(t * numSpeakers + s)] > threshold;
      if (active) {
        if (runStart < 0) runStart = t;
        continue;
      }
      if (runStart < 0) continue;
      // Durations in single precision: 20 × 0.01 is 0.19999999, below 0.2.
      const float duration = static_cast<float>(t - runStart) * frameSeconds;
      // For example, a run over frames 3 to 7 closes at t = 8. It lasts 5 × 0.01 = 0.05 s and, if
      // kept, spans 0.03 to 0.08.
      if (duration >= minDuration) {
        found.push_back({s, static_cast<float>(runStart) * frameSeconds, static_cast<float>(t) * frameSeconds});
      }
      runStart = -1;
    }
  }
  // Because the sort is stable and speakers were scanned in order, turns with equal starts stay
  // ordered by speaker.
  std::stable_sort(found.begin(), found.end(),
                   [](const Tarvic3Segment& a, const Tarvic3Segment& b) { return a.startSeconds < b.startSeconds; });
  return found;
}

}  // namespace tarvic3
