#pragma once
// The public face of the diarization library: append 16 kHz mono samples in
// pieces of any size, collect what each complete chunk yields, flush at the
// end. Concatenated, the results hold one row of numSpeakers probabilities for
// every 10 ms frame of the stream. One diarizer per stream, one thread.
#include <span>
#include <vector>

#include "tarvic3/Tarvic3Models.h"
#include "tarvic3/Tarvic3StateUpdater.h"
#include "tarvic3/Tarvic3StreamingFrontend.h"
#include "tarvic3/Tarvic3Types.h"

namespace tarvic3 {

class Tarvic3Diarizer {
 public:
  Tarvic3Diarizer(Tarvic3Config config, Tarvic3Models models);

  void reset();
  // Only buffers; appending after finishStream is a programming error (std::logic_error).
  void appendAudio(std::span<const float> samples);
  // Every chunk whose core and right context have arrived. Model errors are
  // rethrown; chunks completed before the failure keep their effect on the
  // state and the frame count, and the failed window is not offered again.
  std::vector<Tarvic3ChunkResult> processBufferedAudio();
  // The remaining chunks, the last one cut to the stream's frames. Empty once
  // the stream is finished.
  std::vector<Tarvic3ChunkResult> finishStream();
  long streamedFrameCount() const { return streamedFrameCount_; }

  const Tarvic3StreamingState& state() const { return state_; }
  const Tarvic3StreamingFrontend& frontend() const { return frontend_; }

  // Speaker turns: runs of frames whose probability is strictly above
  // `threshold`, at least `minDuration` long, sorted by start (stable, so equal
  // starts keep speaker order).
  static std::vector<Tarvic3Segment> segments(const std::vector<float>& probabilities, long frameCount,
                                              int numSpeakers, float threshold, float frameSeconds,
                                              float minDuration);

 private:
  std::vector<Tarvic3ChunkResult> runChunks(bool final);

  Tarvic3Config config_;
  Tarvic3Models models_;
  Tarvic3StateUpdater updater_;
  Tarvic3StreamingState state_;
  Tarvic3StreamingFrontend frontend_;
  bool streamFinished_ = false;
  long streamedFrameCount_ = 0;
};

}  // namespace tarvic3
