/*
 * Loads, stores and evaluates sound classes modelled as a weighted diagonal Gaussian mixture. The
 * file is one flat float array in a fixed order: weights, means, variances, background means, then
 * background variances. `read` and `write` both use that order. `read` checks the file and the
 * values, then calls `prepare`. `prepare` caches per-class constants and inverse variances, which
 * `posteriors` relies on. So it must run after the vectors are filled and before any call to
 * `posteriors`.
 */
#include "tarvic3/SoundClasses.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace tarvic3 {

SoundClasses SoundClasses::read(const std::filesystem::path& path, int count, int features, int dims) {
  const size_t expected = floatsFor(count, features, dims);
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // The byte size is checked before reading, so a truncated or oversized file, or one whose size
  // cannot be read, is rejected up front.
  if (!in || error || size != expected * sizeof(float)) {
    throw std::runtime_error(path.filename().string() + " missing or not " + std::to_string(expected) + " floats");
  }
  std::vector<float> all(expected);
  in.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(expected * sizeof(float)));
  if (!in) throw std::runtime_error("could not read " + path.string());
  SoundClasses classes;
  classes.count = count, classes.features = features, classes.dims = dims;
  auto at = all.begin();
  // Each call copies the next n floats and advances the shared iterator, so the order of the calls
  // below must match the order `write` concatenates in.
  auto take = [&](std::vector<float>& to, size_t n) {
    to.assign(at, at + static_cast<long>(n));
    at += static_cast<long>(n);
  };
  const auto c = static_cast<size_t>(count);
  take(classes.weights, c);
  take(classes.means, c * static_cast<size_t>(features));
  take(classes.variances, c * static_cast<size_t>(features));
  take(classes.backgroundMeans, c * static_cast<size_t>(dims));
  take(classes.backgroundVariances, c * static_cast<size_t>(dims));
  for (size_t i = 0; i < c; ++i) {
    // Writing !(w > 0) also rejects NaN, which a plain w <= 0 test would let through.
    if (!(classes.weights[i] > 0)) throw std::runtime_error(path.filename().string() + ": a class weight is not positive");
  }
  for (float v : classes.variances) {
    if (!(v > 0) || !std::isfinite(v)) throw std::runtime_error(path.filename().string() + ": a variance is not positive");
  }
  classes.prepare();
  return classes;
}

void SoundClasses::write(const std::filesystem::path& path) const {
  std::vector<float> all;
  for (const auto* part : {&weights, &means, &variances, &backgroundMeans, &backgroundVariances}) {
    all.insert(all.end(), part->begin(), part->end());
  }
  // This catches any member vector of the wrong length, which would otherwise shift every later
  // part of the file.
  if (all.size() != floatsFor(count, features, dims)) throw std::invalid_argument("sound classes of the wrong shape");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size() * sizeof(float)));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

void SoundClasses::prepare() {
  const auto c = static_cast<size_t>(count), a = static_cast<size_t>(features);
  logConstants.assign(c, 0.0f);
  precisions.assign(c * a, 0.0f);
  for (size_t k = 0; k < c; ++k) {
    double logDet = 0;
    for (size_t j = 0; j < a; ++j) {
      logDet += std::log(static_cast<double>(variances[k * a + j]));
      precisions[k * a + j] = 1.0f / variances[k * a + j];
    }
    // Log weight minus half the log determinant. The shared −a/2·log 2π term is left out because
    // it cancels when `posteriors` normalises.
    logConstants[k] = static_cast<float>(std::log(static_cast<double>(weights[k])) - 0.5 * logDet);
  }
}

void SoundClasses::posteriors(const float* x, float* out) const {
  const auto c = static_cast<size_t>(count), a = static_cast<size_t>(features);
  float best = -std::numeric_limits<float>::infinity();
  for (size_t k = 0; k < c; ++k) {
    const float* mean = &means[k * a];
    const float* precision = &precisions[k * a];
    float distance = 0;
    for (size_t j = 0; j < a; ++j) {
      const float d = x[j] - mean[j];
      distance += d * d * precision[j];
    }
    out[k] = logConstants[k] - 0.5f * distance;
    best = std::max(best, out[k]);
  }
  float total = 0;
  // Subtracting the best score keeps exp from overflowing. The best class becomes 1, so total is
  // at least 1.
  for (size_t k = 0; k < c; ++k) total += out[k] = std::exp(out[k] - best);
  float kept = 0;
  for (size_t k = 0; k < c; ++k) {
    out[k] /= total;
    // Shares under 1% are zeroed and the rest renormalised. For example, 0.995 and 0.005 become 1
    // and 0.
    if (out[k] < 0.01f) out[k] = 0;
    kept += out[k];
  }
  for (size_t k = 0; k < c; ++k) out[k] /= kept;
}

}  // namespace tarvic3
