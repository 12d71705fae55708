#include "VoiceLearning.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Recordings.h"
#include "tarvic3/Blas.h"

namespace tarvic3::VoiceLearning {
namespace {

using Rows = std::vector<std::vector<float>>;  // voice vectors: features, then log2 pitch or NaN
using Matrix = std::vector<double>;            // dims × dims, row-major

// The voice vectors the model would compare, for one speaker's recording.
Rows voicesOf(const ReferenceModel::Parameters& p, const std::vector<float>& weights, const std::vector<float>& samples) {
  Rows out;
  Recordings::forEachStretch(weights, samples, [&](const std::vector<float>& rows) {
    for (auto& v : ReferenceModel::speechVoices(p, rows)) out.push_back(std::move(v));
  });
  return out;
}

std::vector<double> mean(const Rows& rows, size_t dims) {
  std::vector<double> m(dims, 0.0);
  for (const auto& v : rows) {
    for (size_t k = 0; k < dims; ++k) m[k] += v[k];
  }
  for (auto& x : m) x /= static_cast<double>(std::max<size_t>(rows.size(), 1));
  return m;
}

// Whitening of the within-speaker scatter, then the `keep` directions of
// largest between-speaker scatter; the other directions are kept at weight
// `rest` (0: dropped). A few dozen development speakers span a few dozen
// directions; a voice none of them resembles may differ in another one.
// The within-speaker scatter is shrunk toward a multiple of the identity
// (share `shrink`): fifteen speakers each recorded in one session make a
// scatter that knows those sessions, not voices in general.
Matrix fit(const std::vector<Rows>& speakers, size_t dims, size_t keep, double shrink, double rest) {
  const auto n = static_cast<int>(dims);
  Matrix within(dims * dims, 0.0);
  std::vector<std::vector<double>> means;
  for (const auto& rows : speakers) {
    means.push_back(mean(rows, dims));
    const auto& m = means.back();
    for (const auto& v : rows) {
      for (size_t i = 0; i < dims; ++i) {
        for (size_t j = 0; j < dims; ++j) within[i * dims + j] += (v[i] - m[i]) * (v[j] - m[j]) / static_cast<double>(rows.size());
      }
    }
  }
  double trace = 0;
  for (size_t i = 0; i < dims; ++i) trace += within[i * dims + i];
  for (size_t i = 0; i < dims; ++i) {
    for (size_t j = 0; j < dims; ++j) within[i * dims + j] *= 1.0 - shrink;
    within[i * dims + i] += shrink * trace / static_cast<double>(dims);
  }
  std::vector<double> values(dims);
  Matrix vectors(dims * dims);
  Blas::symmetricEigen(n, within.data(), values.data(), vectors.data());
  const double floor = 1e-4 * values.back();
  Matrix whiten(dims * dims);
  for (size_t i = 0; i < dims; ++i) {
    const double scale = 1.0 / std::sqrt(std::max(values[i], floor));
    for (size_t j = 0; j < dims; ++j) whiten[i * dims + j] = vectors[i * dims + j] * scale;
  }

  std::vector<std::vector<double>> white(means.size(), std::vector<double>(dims, 0.0));
  std::vector<double> grand(dims, 0.0);
  for (size_t s = 0; s < means.size(); ++s) {
    for (size_t i = 0; i < dims; ++i) {
      for (size_t j = 0; j < dims; ++j) white[s][i] += whiten[i * dims + j] * means[s][j];
      grand[i] += white[s][i] / static_cast<double>(means.size());
    }
  }
  Matrix between(dims * dims, 0.0);
  for (const auto& m : white) {
    for (size_t i = 0; i < dims; ++i) {
      for (size_t j = 0; j < dims; ++j) between[i * dims + j] += (m[i] - grand[i]) * (m[j] - grand[j]);
    }
  }
  Blas::symmetricEigen(n, between.data(), values.data(), vectors.data());
  Matrix transform(dims * dims, 0.0);
  for (size_t k = 0; k < dims; ++k) {
    const size_t direction = dims - 1 - k;  // largest first
    const double weight = k < keep ? 1.0 : rest;
    if (weight == 0) continue;
    for (size_t j = 0; j < dims; ++j) {
      double value = 0;
      for (size_t i = 0; i < dims; ++i) value += vectors[direction * dims + i] * whiten[i * dims + j];
      transform[k * dims + j] = weight * value;
    }
  }
  return transform;
}

std::vector<float> apply(const Matrix& transform, const std::vector<float>& v, size_t dims) {
  std::vector<float> out(dims + 1);
  for (size_t i = 0; i < dims; ++i) {
    double value = 0;
    for (size_t j = 0; j < dims; ++j) value += transform[i * dims + j] * v[j];
    out[i] = static_cast<float>(value);
  }
  out[dims] = v[dims];
  return out;
}

// One over the pooled within-speaker standard deviation of the pitch (octaves).
double pitchWeight(const std::vector<Rows>& speakers, size_t dims) {
  double variance = 0;
  int counted = 0;
  for (const auto& rows : speakers) {
    double sum = 0, squares = 0;
    int voiced = 0;
    for (const auto& v : rows) {
      if (std::isnan(v[dims])) continue;
      sum += v[dims], squares += static_cast<double>(v[dims]) * v[dims], ++voiced;
    }
    if (voiced < 2) continue;
    variance += squares / voiced - (sum / voiced) * (sum / voiced);
    ++counted;
  }
  return counted > 0 ? 1.0 / std::sqrt(std::max(variance / counted, 1e-6)) : 0.0;
}

double distance(const std::vector<float>& a, const std::vector<double>& centroid, double pitch, double weight,
                size_t dims) {
  double total = 0;
  for (size_t k = 0; k < dims; ++k) total += (a[k] - centroid[k]) * (a[k] - centroid[k]);
  if (!std::isnan(a[dims]) && !std::isnan(pitch)) total += weight * weight * (a[dims] - pitch) * (a[dims] - pitch);
  return std::sqrt(total);
}

double meanPitch(const Rows& rows, size_t dims) {
  double sum = 0;
  int voiced = 0;
  for (const auto& v : rows) {
    if (!std::isnan(v[dims])) sum += v[dims], ++voiced;
  }
  return voiced > 0 ? sum / voiced : std::nan("");
}

struct Separation {
  double equalError;  // share of rows on the wrong side of the threshold
  double threshold;
};

// Rows of `test` against the centroids of `reference` (the same speakers):
// the distance at which as many rows of a voice lie beyond its own centroid
// as rows of other voices lie within it.
Separation separation(const Matrix& transform, double weight, const std::vector<Rows>& reference,
                      const std::vector<Rows>& test, size_t dims) {
  std::vector<std::vector<double>> centroids;
  std::vector<double> pitches;
  for (const auto& rows : reference) {
    Rows mapped;
    for (const auto& v : rows) mapped.push_back(apply(transform, v, dims));
    centroids.push_back(mean(mapped, dims));
    pitches.push_back(meanPitch(rows, dims));
  }
  std::vector<double> same, other;
  for (size_t s = 0; s < test.size(); ++s) {
    for (const auto& v : test[s]) {
      const auto mapped = apply(transform, v, dims);
      for (size_t c = 0; c < centroids.size(); ++c) {
        (c == s ? same : other).push_back(distance(mapped, centroids[c], pitches[c], weight, dims));
      }
    }
  }
  std::sort(same.begin(), same.end());
  std::sort(other.begin(), other.end());
  // Walk the threshold up through the same-voice distances until the share
  // of same-voice rows beyond it falls to the share of other rows within it.
  Separation best{1.0, 0.0};
  for (size_t i = 0; i < same.size(); ++i) {
    const double threshold = same[i];
    const double missed = 1.0 - static_cast<double>(i + 1) / static_cast<double>(same.size());
    const double confused = static_cast<double>(std::lower_bound(other.begin(), other.end(), threshold) - other.begin()) /
                            static_cast<double>(other.size());
    if (confused >= missed) {
      best = {std::max(missed, confused), threshold};
      break;
    }
  }
  return best;
}

}  // namespace

nlohmann::json learn(const ReferenceModel::Parameters& parameters, const std::vector<std::filesystem::path>& speakers) {
  if (speakers.size() < 3) throw std::runtime_error("learning needs at least three speakers");
  const auto dims = static_cast<size_t>(parameters.speakerFeatureEnd - parameters.speakerFeatureBegin);
  const auto weights = ReferenceModel::projection(parameters);
  std::vector<Rows> all, fitting, heldBack;
  for (const auto& path : speakers) {
    all.push_back(voicesOf(parameters, weights, Recordings::readSamples(path)));
    if (all.back().size() < 20) throw std::runtime_error(path.string() + " has too little speech");
    // The first 60 % fit, the rest (later clips) measure.
    const auto cut = all.back().begin() + static_cast<long>(all.back().size() * 6 / 10);
    fitting.emplace_back(all.back().begin(), cut);
    heldBack.emplace_back(cut, all.back().end());
  }
  const double weight = pitchWeight(all, dims);

  // Directions and shrinkage are chosen on voices the transform has not
  // seen: every third speaker is left out in turn, the transform fitted on
  // the others, and the left-out ones' later rows are measured against
  // centroids of their earlier rows.
  constexpr int folds = 3;
  size_t bestKeep = 1;
  double bestShrink = 0;
  double bestRest = 0;
  double bestError = 2.0;
  nlohmann::json tried = nlohmann::json::object();
  for (const double rest : {0.0, 0.5, 0.75, 1.0}) for (const double shrink : {0.0, 0.5, 0.75, 0.9, 0.97, 1.0}) {
    for (size_t keep = 1; keep <= std::min(dims, speakers.size() - speakers.size() / folds - 1); ++keep) {
      double error = 0;
      for (int fold = 0; fold < folds; ++fold) {
        std::vector<Rows> training, reference, test;
        for (size_t s = 0; s < all.size(); ++s) {
          if (static_cast<int>(s % folds) == fold) {
            reference.push_back(fitting[s]);
            test.push_back(heldBack[s]);
          } else {
            training.push_back(all[s]);
          }
        }
        error += separation(fit(training, dims, keep, shrink, rest), weight, reference, test, dims).equalError / folds;
      }
      tried[std::to_string(rest) + "/" + std::to_string(shrink) + "/" + std::to_string(keep)] = error;
      if (error < bestError) bestError = error, bestKeep = keep, bestShrink = shrink, bestRest = rest;
    }
  }
  const auto transform = fit(all, dims, bestKeep, bestShrink, bestRest);
  // A row beyond the equal-error distance is still often its own voice's
  // (one in five): a new voice must be clearly farther. The factor was chosen
  // on the development conversations.
  constexpr double newVoiceFactor = 1.9;
  const double equalError = separation(transform, weight, all, all, dims).threshold;
  const double threshold = newVoiceFactor * equalError;

  std::vector<float> out(transform.begin(), transform.end());
  return {{"speaker_transform", out},
          {"speakers", speakers.size()},
          {"directions", bestKeep},
          {"shrinkage", bestShrink},
          {"other_directions_weight", bestRest},
          {"left_out_equal_error", bestError},
          {"equal_error_distance", equalError},
          {"equal_error_by_shrinkage_and_directions", tried},
          {"parameters",
           {{"pitch_weight", weight},
            {"new_speaker_distance", threshold},
            {"merge_distance", 0.9 * threshold},
            {"split_distance", 0.8 * threshold}}}};
}

}  // namespace tarvic3::VoiceLearning
