#pragma once
// The diarizer's configuration and the value types shared by its parts.
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvic3 {

struct Tarvic3Config {
  static constexpr int numSpeakers = 8;
  static constexpr int preEncoderDims = 512;
  static constexpr int subsamplingFactor = 8;
  static constexpr int melFeatures = 128;
  static constexpr int sampleRate = 16000;
  static constexpr int upsampleFactor = 8;
  static constexpr int maxIndex = 99999;

  int chunkLen = 128;
  int chunkLeftContext = 0;
  int chunkRightContext = 4;
  int fifoLen = 40;
  int spkcacheLen = 264;
  int spkcacheUpdatePeriod = 40;
  float silenceThreshold = 0.2f;
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  int spkcacheSilFramesPerSpk = 1;
  bool debugMode = false;
  std::string modelFileName = "Tarvic3Diarizer_c128_split_w8a8.mlmodelc";
  bool splitGraph = true;

  Tarvic3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

  static const Tarvic3Config& c128SplitW8A8();

  int chunkEncFrames() const { return chunkLeftContext + chunkLen + chunkRightContext; }
  int chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
  int packedFrames() const { return spkcacheLen + fifoLen + chunkEncFrames(); }
  float outputFrameSeconds() const { return 0.01f; }
  double chunkSeconds() const { return chunkLen * subsamplingFactor * 0.01; }
  double latencySeconds() const { return (chunkLen + chunkRightContext) * subsamplingFactor * 0.01; }
};

// One stream's speaker cache and FIFO. The arrays keep their full sizes; rows
// at and beyond the lengths are zero or stale.
struct Tarvic3StreamingState {
  std::vector<float> spkcache;       // spkcacheLen × preEncoderDims
  int spkcacheLength = 0;
  std::vector<float> spkcachePreds;  // spkcacheLen × numSpeakers
  bool spkcacheCompressed = false;
  std::vector<float> fifo;           // fifoLen × preEncoderDims
  int fifoLength = 0;
  std::vector<float> fifoPreds;      // fifoLen × numSpeakers

  explicit Tarvic3StreamingState(const Tarvic3Config& config);
};

// What one chunk yields: one row of numSpeakers probabilities per 10 ms frame.
struct Tarvic3ChunkResult {
  std::vector<float> probabilities;
  int frameCount = 0;
  int numSpeakers = 0;
};

// A run of frames [start, end) in which one speaker is active.
struct Tarvic3Segment {
  int speakerIndex = 0;
  float startSeconds = 0;
  float endSeconds = 0;
  bool operator==(const Tarvic3Segment&) const = default;
};

// The library's own failures; what() is the human-readable description.
class Tarvic3Error : public std::runtime_error {
 public:
  enum class Kind { modelLoadFailed, inferenceFailed, invalidState };

  static Tarvic3Error modelLoadFailed(const std::string& message) { return {Kind::modelLoadFailed, message}; }
  static Tarvic3Error inferenceFailed(const std::string& message) { return {Kind::inferenceFailed, message}; }
  static Tarvic3Error invalidState(const std::string& message) { return {Kind::invalidState, message}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  Tarvic3Error(Kind kind, const std::string& message);
  static std::string describe(Kind kind, const std::string& message);
  Kind kind_;
  std::string message_;
};

}  // namespace tarvic3
