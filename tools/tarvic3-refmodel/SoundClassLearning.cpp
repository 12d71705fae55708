/*
 * Learns a diagonal-Gaussian mixture of sound classes from the speech frames of several voices,
 * and reads and writes it as JSON. learn gathers each voice's frames through Recordings and
 * ReferenceModel. It seeds centres with k-means++ from a fixed-seed generator, refines them with
 * Lloyd iterations, and then runs EM from the hard k-means statistics, flooring variances against
 * the overall variance. A last posterior pass gives each class a background mean and variance per
 * speaker feature. fromJson checks array sizes, and both learn and fromJson call prepare before
 * the classes are handed back.
 */
#include "SoundClassLearning.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "Recordings.h"

namespace tarvic3::SoundClassLearning {
namespace {

using Frames = std::vector<std::vector<float>>;

constexpr size_t kFramesPerVoice = 8000;
constexpr int kMeansIterations = 12;
constexpr int kEmIterations = 12;

// The speech frames the model would see, evenly thinned to at most
// kFramesPerVoice so that no voice outweighs the others.
Frames framesOf(const ReferenceModel::Parameters& p, const std::vector<float>& weights, const std::vector<float>& samples) {
  Frames all;
  Recordings::forEachStretch(weights, samples, [&](const std::vector<float>& rows) {
    for (auto& v : ReferenceModel::speechFrames(p, rows)) all.push_back(std::move(v));
  });
  if (all.size() <= kFramesPerVoice) return all;
  Frames thinned;
  // The index i·size/cap spreads the picks evenly: 20000 frames give indices 0, 2, 5, 7, and so on
  // (i·2.5 rounded down).
  for (size_t i = 0; i < kFramesPerVoice; ++i) thinned.push_back(std::move(all[i * all.size() / kFramesPerVoice]));
  return thinned;
}

// Only the first n entries are compared, so a frame longer than n is measured on its leading
// values.
double squaredDistance(const float* a, const double* b, size_t n) {
  double total = 0;
  for (size_t k = 0; k < n; ++k) total += (a[k] - b[k]) * (a[k] - b[k]);
  return total;
}

}  // namespace

SoundClasses learn(const ReferenceModel::Parameters& p, int classCount, int featureCount,
                   const std::vector<std::filesystem::path>& voices) {
  const auto weights = ReferenceModel::projection(p);
  Frames frames;
  for (const auto& path : voices) {
    for (auto& f : framesOf(p, weights, Recordings::readSamples(path))) frames.push_back(std::move(f));
  }
  const auto c = static_cast<size_t>(classCount), a = static_cast<size_t>(featureCount);
  const size_t dims = static_cast<size_t>(p.speakerFeatureEnd - p.speakerFeatureBegin);
  // At least ten frames per class are required; with 32 classes, fewer than 320 frames throw.
  if (frames.size() < 10 * c) throw std::runtime_error("too few speech frames to learn sound classes from");
  const size_t n = frames.size();

  // k-means++ start (seeded), then Lloyd iterations.
  std::mt19937 random(19);
  std::vector<double> centres(c * a);
  std::vector<double> nearest(n, std::numeric_limits<double>::infinity());
  // The first centre is a uniformly drawn frame. The fixed seed makes the same frames give the
  // same centres with the same standard library.
  size_t pick = std::uniform_int_distribution<size_t>(0, n - 1)(random);
  for (size_t k = 0; k < c; ++k) {
    std::copy_n(frames[pick].begin(), a, centres.begin() + static_cast<long>(k * a));
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
      // nearest holds each frame's squared distance to its closest centre so far, updated against
      // only the newest centre.
      nearest[i] = std::min(nearest[i], squaredDistance(frames[i].data(), &centres[k * a], a));
      total += nearest[i];
    }
    double target = std::uniform_real_distribution<double>(0, total)(random);
    // The next pick is drawn in proportion to nearest. With nearest 1, 3, 0 and target 2.5,
    // subtracting 1 leaves 1.5 > 0; subtracting 3 leaves −1.5, so the pick is frame 1. The walk
    // stops at the last frame at most, and the draw made after the last centre is unused.
    for (pick = 0; pick + 1 < n && (target -= nearest[pick]) > 0; ++pick) {
    }
  }
  std::vector<size_t> label(n, 0);
  for (int iteration = 0; iteration < kMeansIterations; ++iteration) {
    std::vector<double> sums(c * a, 0.0);
    std::vector<double> counts(c, 0.0);
    for (size_t i = 0; i < n; ++i) {
      double best = std::numeric_limits<double>::infinity();
      for (size_t k = 0; k < c; ++k) {
        const double d = squaredDistance(frames[i].data(), &centres[k * a], a);
        // Ties go to the lower class index, because only a strictly smaller distance replaces
        // best.
        if (d < best) best = d, label[i] = k;
      }
      counts[label[i]] += 1;
      for (size_t j = 0; j < a; ++j) sums[label[i] * a + j] += frames[i][j];
    }
    for (size_t k = 0; k < c; ++k) {
      if (counts[k] == 0) continue;  // an empty class keeps its centre
      for (size_t j = 0; j < a; ++j) centres[k * a + j] = sums[k * a + j] / counts[k];
    }
  }

  // Variance floor: a class's variance may not fall under 1 % of the overall one.
  std::vector<double> overall(a, 0.0), overallMean(a, 0.0);
  for (const auto& f : frames) {
    // Each term is divided by n, so overall is the population variance that serves as the floor.
    for (size_t j = 0; j < a; ++j) overallMean[j] += f[j] / static_cast<double>(n);
  }
  for (const auto& f : frames) {
    for (size_t j = 0; j < a; ++j) overall[j] += (f[j] - overallMean[j]) * (f[j] - overallMean[j]) / static_cast<double>(n);
  }

  SoundClasses classes;
  classes.count = classCount, classes.features = featureCount, classes.dims = static_cast<int>(dims);
  classes.weights.assign(c, 0.0f);
  classes.means.assign(c * a, 0.0f);
  classes.variances.assign(c * a, 0.0f);
  // Hard statistics of the k-means classes start the mixture.
  {
    std::vector<double> counts(c, 0.0), squares(c * a, 0.0);
    for (size_t i = 0; i < n; ++i) {
      counts[label[i]] += 1;
      for (size_t j = 0; j < a; ++j) {
        const double d = frames[i][j] - centres[label[i] * a + j];
        squares[label[i] * a + j] += d * d;
      }
    }
    for (size_t k = 0; k < c; ++k) {
      // A class with no frames still gets weight 1/n and floor variances, so EM starts with no
      // zero weight.
      classes.weights[k] = static_cast<float>(std::max(counts[k], 1.0) / static_cast<double>(n));
      for (size_t j = 0; j < a; ++j) {
        classes.means[k * a + j] = static_cast<float>(centres[k * a + j]);
        classes.variances[k * a + j] =
            static_cast<float>(std::max(squares[k * a + j] / std::max(counts[k], 1.0), 0.01 * overall[j]));
      }
    }
  }
  std::vector<float> share(c);
  for (int iteration = 0; iteration < kEmIterations; ++iteration) {
    // prepare is rerun after each parameter update and before posteriors are read.
    classes.prepare();
    std::vector<double> occupancy(c, 0.0), first(c * a, 0.0), second(c * a, 0.0);
    for (const auto& f : frames) {
      classes.posteriors(f.data(), share.data());
      for (size_t k = 0; k < c; ++k) {
        if (share[k] == 0) continue;
        occupancy[k] += share[k];
        for (size_t j = 0; j < a; ++j) first[k * a + j] += share[k] * f[j], second[k * a + j] += share[k] * f[j] * f[j];
      }
    }
    for (size_t k = 0; k < c; ++k) {
      if (occupancy[k] < 1) continue;  // a class no frame reaches keeps its last shape
      // Weights come from soft occupancy over n. Classes skipped above keep their old weight, so
      // the weights need not sum to one.
      classes.weights[k] = static_cast<float>(occupancy[k] / static_cast<double>(n));
      for (size_t j = 0; j < a; ++j) {
        const double m = first[k * a + j] / occupancy[k];
        classes.means[k * a + j] = static_cast<float>(m);
        // The variance is the second moment minus the squared mean, floored at 1 % of that
        // feature's overall variance.
        classes.variances[k * a + j] = static_cast<float>(std::max(second[k * a + j] / occupancy[k] - m * m, 0.01 * overall[j]));
      }
    }
  }
  // A final prepare, so that the returned classes and the pass below both reflect the last EM
  // update.
  classes.prepare();

  // Background mean and variance of every speaker feature per class.
  std::vector<double> occupancy(c, 0.0), first(c * dims, 0.0), second(c * dims, 0.0);
  for (const auto& f : frames) {
    classes.posteriors(f.data(), share.data());
    for (size_t k = 0; k < c; ++k) {
      if (share[k] == 0) continue;
      occupancy[k] += share[k];
      // The sums take f's first dims values; the posteriors above are computed from the class
      // features of the same frame.
      for (size_t j = 0; j < dims; ++j) first[k * dims + j] += share[k] * f[j], second[k * dims + j] += share[k] * f[j] * f[j];
    }
  }
  classes.backgroundMeans.assign(c * dims, 0.0f);
  classes.backgroundVariances.assign(c * dims, 1.0f);
  std::vector<double> pooled(dims, 0.0);  // within-class variance over all frames
  for (size_t k = 0; k < c; ++k) {
    // For a class no frame reaches, occupancy is floored at 1e-9, so its mean and variance come
    // out as 0 rather than as a division by zero. The floor below then raises that variance.
    const double o = std::max(occupancy[k], 1e-9);
    for (size_t j = 0; j < dims; ++j) {
      const double m = first[k * dims + j] / o;
      classes.backgroundMeans[k * dims + j] = static_cast<float>(m);
      classes.backgroundVariances[k * dims + j] = static_cast<float>(std::max(second[k * dims + j] / o - m * m, 0.0));
      // pooled is the occupancy-weighted average of the class variances. For example, classes
      // holding 300 and 700 of n = 1000 frames, with variances 2 and 1, give 0.3·2 + 0.7·1 = 1.3.
      pooled[j] += occupancy[k] * classes.backgroundVariances[k * dims + j] / static_cast<double>(n);
    }
  }
  // A tight class would let a small deviation weigh like a different voice.
  for (size_t k = 0; k < c; ++k) {
    for (size_t j = 0; j < dims; ++j) {
      auto& variance = classes.backgroundVariances[k * dims + j];
      // Each background variance is floored at a quarter of pooled: with pooled at 1.3, a variance
      // of 0.2 becomes 0.325.
      variance = static_cast<float>(std::max<double>(variance, 0.25 * pooled[j]));
    }
  }
  return classes;
}

nlohmann::json toJson(const SoundClasses& classes) {
  // These key names must match the ones fromJson reads.
  return {{"classes", classes.count},
          {"class_features", classes.features},
          {"dims", classes.dims},
          {"weights", classes.weights},
          {"means", classes.means},
          {"variances", classes.variances},
          {"background_means", classes.backgroundMeans},
          {"background_variances", classes.backgroundVariances}};
}

SoundClasses fromJson(const nlohmann::json& json) {
  SoundClasses classes;
  try {
    // at throws on a missing key and get throws on a wrong type; both become one runtime_error.
    classes.count = json.at("classes").get<int>();
    classes.features = json.at("class_features").get<int>();
    classes.dims = json.at("dims").get<int>();
    classes.weights = json.at("weights").get<std::vector<float>>();
    classes.means = json.at("means").get<std::vector<float>>();
    classes.variances = json.at("variances").get<std::vector<float>>();
    classes.backgroundMeans = json.at("background_means").get<std::vector<float>>();
    classes.backgroundVariances = json.at("background_variances").get<std::vector<float>>();
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(std::string("not a set of sound classes: ") + error.what());
  }
  const auto c = static_cast<size_t>(classes.count);
  // Weights must have count entries, means and variances count × features, and the background
  // arrays count × dims.
  if (classes.weights.size() != c || classes.means.size() != c * static_cast<size_t>(classes.features) ||
      classes.variances.size() != classes.means.size() ||
      classes.backgroundMeans.size() != c * static_cast<size_t>(classes.dims) ||
      classes.backgroundVariances.size() != classes.backgroundMeans.size()) {
    throw std::runtime_error("not a set of sound classes: arrays of the wrong size");
  }
  // prepare runs only after the sizes pass, so it sees arrays of matching shapes.
  classes.prepare();
  return classes;
}

}  // namespace tarvic3::SoundClassLearning
