#pragma once
// Sound classes of speech frames: a diagonal-covariance Gaussian mixture
// over the first cepstral speaker features, learned once from many voices at
// build time. Two voices are compared class by class (the same vowel against
// the same vowel), so that which sounds were said cancels out and what is
// left is who said them.
//
// Side file layout (float32, little-endian, no header), for C classes, A
// assignment features and D speaker features: per class its weight, A means,
// A variances, then D background means and D background variances of every
// speaker feature over the frames of that class.
#include <filesystem>
#include <vector>

namespace tarvic3 {

struct SoundClasses {
  int count = 0;     // C
  int features = 0;  // A: the first A speaker features decide the class
  int dims = 0;      // D: speaker features compared per class
  std::vector<float> weights;            // C
  std::vector<float> means;              // C × A
  std::vector<float> variances;          // C × A
  std::vector<float> backgroundMeans;    // C × D
  std::vector<float> backgroundVariances;  // C × D

  static constexpr const char* fileName = "sound_classes.bin";

  static size_t floatsFor(int count, int features, int dims) {
    return static_cast<size_t>(count) * (1 + 2 * static_cast<size_t>(features) + 2 * static_cast<size_t>(dims));
  }
  // Throws std::runtime_error naming the file when it is missing or has
  // another size than the shape given.
  static SoundClasses read(const std::filesystem::path& path, int count, int features, int dims);
  void write(const std::filesystem::path& path) const;

  // Share of each class in one frame (C values summing to 1; those under
  // 1 % are dropped and the rest renormalised). `x` holds the D speaker features.
  void posteriors(const float* x, float* out) const;

  // Precomputed per class: log weight − ½ Σ log variance, and 1 / variance.
  void prepare();
  std::vector<float> logConstants;
  std::vector<float> precisions;
};

}  // namespace tarvic3
