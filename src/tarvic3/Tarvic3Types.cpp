/*
 * Builds configurations, the per-stream cache state and the library's error values. The preset's
 * values equal the members' defaults, and its other fields keep theirs; the state's arrays are
 * zero-filled at full capacity; what() carries a prefix chosen by the kind, while message() keeps
 * the bare text.
 */
#include "tarvic3/Tarvic3Types.h"

#include <cstddef>

namespace tarvic3 {

Tarvic3Config::Tarvic3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                             int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(spkcacheLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod),
      modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

const Tarvic3Config& Tarvic3Config::c128SplitW8A8() {
  // A function-local static, built on the first call and shared by reference afterwards.
  static const Tarvic3Config preset(128, 0, 4, 40, 264, 40, "Tarvic3Diarizer_c128_split_w8a8.mlmodelc", true);
  return preset;
}

// With the preset, spkcache holds 264 × 512 floats and fifo 40 × 512, with 264 × 8 and 40 × 8
// prediction values.
Tarvic3StreamingState::Tarvic3StreamingState(const Tarvic3Config& config)
    : spkcache(static_cast<size_t>(config.spkcacheLen) * Tarvic3Config::preEncoderDims, 0.0f),
      spkcachePreds(static_cast<size_t>(config.spkcacheLen) * Tarvic3Config::numSpeakers, 0.0f),
      fifo(static_cast<size_t>(config.fifoLen) * Tarvic3Config::preEncoderDims, 0.0f),
      fifoPreds(static_cast<size_t>(config.fifoLen) * Tarvic3Config::numSpeakers, 0.0f) {}

Tarvic3Error::Tarvic3Error(Kind kind, const std::string& message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(message) {}

std::string Tarvic3Error::describe(Kind kind, const std::string& message) {
  switch (kind) {
    case Kind::modelLoadFailed: return "Failed to load Tarvic 3 diarization model: " + message;
    case Kind::inferenceFailed: return "Tarvic 3 diarization inference failed: " + message;
    case Kind::invalidState: return "Invalid Tarvic 3 diarization state: " + message;
  }
  // Reached only by a kind outside the three enumerators.
  return message;
}

}  // namespace tarvic3
