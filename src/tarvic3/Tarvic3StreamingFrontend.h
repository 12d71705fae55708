#pragma once
// Turns a growing stream of 16 kHz samples into mel frames incrementally and
// cuts fixed-size chunk windows out of them. The frames equal those of one
// centred, zero-padded spectrogram of the whole pre-emphasised stream, however
// the audio arrives; audio and frames are dropped as soon as no later frame or
// window needs them.
#include <optional>
#include <span>
#include <vector>

#include "tarvic3/AudioMel.h"
#include "tarvic3/Tarvic3Types.h"

namespace tarvic3 {

class Tarvic3StreamingFrontend {
 public:
  struct Window {
    std::vector<float> features;  // chunkMelFrames × melFeatures, frame-major, zero tail
    int length = 0;               // valid mel frames, context included
    int leftOffset = 0;           // left-context mel frames
    int rightOffset = 0;          // right-context mel frames
  };

  explicit Tarvic3StreamingFrontend(Tarvic3Config config);

  void append(std::span<const float> samples);
  // Computes what the audio allows, then the next window, if one is ready.
  std::optional<Window> nextChunk(bool final);
  void computeMel(bool final);
  void reset();

  long samplesReceived() const { return samplesReceived_; }
  long melFramesComputed() const { return melFramesComputed_; }
  long nextCoreMel() const { return nextCoreMel_; }
  long audioStart() const { return audioStart_; }
  long melCacheStart() const { return melCacheStart_; }
  // Kept samples and frames: what bounds the memory of a long stream.
  size_t bufferedSamples() const { return audio_.size(); }
  const std::vector<float>& melCache() const { return melCache_; }

  static constexpr float preemph = 0.97f;

 private:
  Tarvic3Config config_;
  AudioMelSpectrogram mel_;
  std::vector<float> audio_;
  long audioStart_ = 0;
  long samplesReceived_ = 0;
  std::vector<float> melCache_;
  long melCacheStart_ = 0;
  long melFramesComputed_ = 0;
  long nextCoreMel_ = 0;
};

}  // namespace tarvic3
