#include "tarvic3/ReferenceModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "tarvic3/AudioMel.h"
#include "tarvic3/SoundClasses.h"
#include "tarvic3/Tarvic3Models.h"
#include "tarvic3/Tarvic3Types.h"

namespace tarvic3::ReferenceModel {
namespace {

constexpr int kSpeakers = Tarvic3Config::numSpeakers;
constexpr int kFramesPerRow = Tarvic3Config::subsamplingFactor;
constexpr int kDims = Tarvic3Config::preEncoderDims;
constexpr int kBands = Tarvic3Config::melFeatures;
constexpr int kStacked = Tarvic3Models::stackedMelWidth;

// The number under `key`, which must lie in [low, high] (and be whole when
// `whole`); the error names the key and the range.
double number(const nlohmann::json& parameters, const char* key, double low, double high, bool whole) {
  const auto it = parameters.find(key);
  if (it == parameters.end()) throw ModelError(std::string("reference model: parameter \"") + key + "\" is missing");
  if (!it->is_number()) throw ModelError(std::string("reference model: parameter \"") + key + "\" has the wrong type");
  const double value = it->get<double>();
  if (!(value >= low && value <= high) || (whole && value != std::floor(value))) {
    char range[96];
    std::snprintf(range, sizeof range, "%s in [%g, %g]", whole ? "a whole number" : "a number", low, high);
    throw ModelError(std::string("reference model: parameter \"") + key + "\" must be " + range);
  }
  return value;
}

int integer(const nlohmann::json& parameters, const char* key, double low, double high) {
  return static_cast<int>(number(parameters, key, low, high, true));
}

float real(const nlohmann::json& parameters, const char* key, double low, double high) {
  return static_cast<float>(number(parameters, key, low, high, false));
}

// A [first, second] pair of numbers, each in [low, high].
template <typename T>
std::array<T, 2> pair(const nlohmann::json& parameters, const char* key, double low, double high, bool whole) {
  const auto it = parameters.find(key);
  if (it == parameters.end()) throw ModelError(std::string("reference model: parameter \"") + key + "\" is missing");
  if (!it->is_array() || it->size() != 2) {
    throw ModelError(std::string("reference model: parameter \"") + key + "\" must be a pair of numbers");
  }
  const nlohmann::json first = {{key, (*it)[0]}}, second = {{key, (*it)[1]}};
  return {static_cast<T>(number(first, key, low, high, whole)), static_cast<T>(number(second, key, low, high, whole))};
}

std::array<int, 2> integers(const nlohmann::json& parameters, const char* key, double low, double high) {
  return pair<int>(parameters, key, low, high, true);
}

std::array<float, 2> reals(const nlohmann::json& parameters, const char* key, double low, double high) {
  return pair<float>(parameters, key, low, high, false);
}

void check(bool condition, const char* what) {
  if (!condition) throw ModelError(std::string("reference model: ") + what);
}

const MultiArray& requireInput(const FeatureMap& inputs, const std::string& name, const std::vector<long>& shape) {
  const auto it = inputs.find(name);
  if (it == inputs.end() || !it->second) throw ModelError("reference model: input \"" + name + "\" is missing");
  if (it->second->shape() != shape || it->second->dataType() != MultiArrayDataType::float32) {
    throw ModelError("reference model: input \"" + name + "\" has the wrong shape or type");
  }
  return *it->second;
}

// Closes short non-speech gaps between speech frames, then drops short speech islands.
void smoothSpeech(std::vector<char>& speech, int gapFill, int minSpeech) {
  const size_t n = speech.size();
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j < n && speech[j] == speech[i]) ++j;
    if (!speech[i] && i > 0 && j < n && j - i < static_cast<size_t>(gapFill)) std::fill(speech.begin() + static_cast<long>(i), speech.begin() + static_cast<long>(j), 1);
    i = j;
  }
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j < n && speech[j] == speech[i]) ++j;
    if (speech[i] && j - i < static_cast<size_t>(minSpeech)) std::fill(speech.begin() + static_cast<long>(i), speech.begin() + static_cast<long>(j), 0);
    i = j;
  }
}

// A voice vector is the mean cepstrum of some speech frames followed by one
// pitch value (log2 Hz, NaN when no frame was voiced). Sums over vectors hold
// the cepstral sums, the pitch sum, the voiced count and the vector count.
// With sound classes, a stretch of speech also has class statistics: per
// class its occupancy, then per class the occupancy-weighted sums of the
// frames' speaker features (C + C × D values, summed, never averaged: how
// many frames a class has seen says how far its mean can be trusted).
class VoiceMetric {
 public:
  VoiceMetric(const Parameters& p, const SoundClasses* classes) : p_(p), classes_(classes) {}

  void accumulate(std::vector<double>& sum, const std::vector<float>& v) const {
    const size_t dims = v.size() - 1;
    for (size_t k = 0; k < dims; ++k) sum[k] += v[k];
    if (!std::isnan(v[dims])) sum[dims] += v[dims], sum[dims + 1] += 1;
    sum[dims + 2] += 1;
  }

  std::vector<float> mean(const std::vector<double>& sum, size_t size) const {
    const size_t dims = size - 1;
    std::vector<float> mean(size);
    const double count = std::max(sum[dims + 2], 1.0);
    for (size_t k = 0; k < dims; ++k) mean[k] = static_cast<float>(sum[k] / count);
    mean[dims] = sum[dims + 1] > 0 ? static_cast<float>(sum[dims] / sum[dims + 1]) : std::numeric_limits<float>::quiet_NaN();
    return mean;
  }

  // Euclidean over the cepstra; the pitch difference (in octaves, weighted)
  // counts when both sides have one.
  double distance(const std::vector<float>& a, const std::vector<float>& b) const {
    const size_t dims = a.size() - 1;
    double total = 0;
    for (size_t k = 0; k < dims; ++k) {
      const double d = static_cast<double>(a[k]) - b[k];
      total += d * d;
    }
    if (!std::isnan(a[dims]) && !std::isnan(b[dims])) {
      const double d = p_.pitchWeight * (static_cast<double>(a[dims]) - b[dims]);
      total += d * d;
    }
    return std::sqrt(total);
  }

  size_t classSize() const { return static_cast<size_t>(classes_->count) * (1 + static_cast<size_t>(classes_->dims)); }

  // Root mean square difference of two stretches' means of each class both
  // have heard, in units of the class's background spread feature by
  // feature (over the first `classDims` features: the finer ones vary from
  // frame to frame more than from voice to voice), weighted by how much both
  // have heard of the class. A mean is shrunk toward the class's background
  // mean by `classRelevance` frames, so a class heard once says little.
  // NaN when no class was heard by both, or when the classes both heard add
  // up to less than `classMinSharedFrames` (weighted as above): a few frames
  // per class differ between two voices by about as much as their noise.
  double classDistance(const float* a, const float* b) const {
    const auto count = static_cast<size_t>(classes_->count), dims = static_cast<size_t>(classes_->dims);
    const auto compared = static_cast<size_t>(p_.classDims);
    const double relevance = p_.classRelevance;
    double total = 0, weight = 0;
    for (size_t c = 0; c < count; ++c) {
      const double na = a[c], nb = b[c];
      if (na <= 0 || nb <= 0) continue;
      const double w = na * nb / (na + nb);
      const float* fa = a + count + c * dims;
      const float* fb = b + count + c * dims;
      const float* background = &classes_->backgroundMeans[c * dims];
      const float* variance = &classes_->backgroundVariances[c * dims];
      const double ia = 1.0 / (na + relevance), ib = 1.0 / (nb + relevance);
      double squares = 0;
      for (size_t k = 0; k < compared; ++k) {
        const double d = (fa[k] + relevance * background[k]) * ia - (fb[k] + relevance * background[k]) * ib;
        squares += d * d / variance[k];
      }
      total += w * squares;
      weight += w;
    }
    return weight > 0 && weight >= p_.classMinSharedFrames ? std::sqrt(total / weight)
                                                           : std::numeric_limits<double>::quiet_NaN();
  }

 private:
  const Parameters& p_;
  const SoundClasses* classes_;
};

// Fundamental frequency of one frame from its low log-mel bands: the
// candidate whose harmonics stand highest above the points halfway between
// them (which rules out half and double the true pitch).
class PitchTracker {
 public:
  explicit PitchTracker(const Parameters& p) : p_(p) {
    if (p.bandFeatures <= 0) return;
    const float melTop = AudioMelSpectrogram::hzToMel(Tarvic3Config::sampleRate / 2.0f);
    for (int m = 0; m < p.bandFeatures; ++m) {
      centres_.push_back(AudioMelSpectrogram::melToHz(static_cast<float>(m + 1) * melTop / (kBands + 1)));
    }
    for (double f0 = p.pitchRange[0]; f0 <= p.pitchRange[1]; f0 *= p.pitchStep) {
      Candidate candidate{static_cast<float>(std::log2(f0)), {}, {}};
      for (int h = 1; (h + 0.5) * f0 < centres_.back(); ++h) {
        candidate.peaks.push_back(position(h * f0));
        candidate.valleys.push_back(position((h - 0.5) * f0));
        candidate.valleys.push_back(position((h + 0.5) * f0));
      }
      if (candidate.peaks.size() >= 3) candidates_.push_back(std::move(candidate));
    }
  }

  // log2 of the pitch in Hz, NaN for an unvoiced frame.
  float estimate(const float* bands) const {
    float best = -std::numeric_limits<float>::infinity();
    float pitch = std::numeric_limits<float>::quiet_NaN();
    for (const auto& c : candidates_) {
      float peaks = 0, valleys = 0;
      for (const auto& at : c.peaks) peaks += at.read(bands);
      for (const auto& at : c.valleys) valleys += at.read(bands);
      const float score = peaks / static_cast<float>(c.peaks.size()) - valleys / static_cast<float>(c.valleys.size());
      if (score > best) best = score, pitch = c.log2Hz;
    }
    return best > p_.voicingThreshold ? pitch : std::numeric_limits<float>::quiet_NaN();
  }

 private:
  struct Position {
    int band;
    float fraction;
    float read(const float* bands) const { return bands[band] + fraction * (bands[band + 1] - bands[band]); }
  };
  struct Candidate {
    float log2Hz;
    std::vector<Position> peaks, valleys;
  };

  Position position(double hz) const {
    const auto above = std::upper_bound(centres_.begin(), centres_.end(), static_cast<float>(hz));
    if (above == centres_.begin()) return {0, 0.0f};
    if (above == centres_.end()) return {static_cast<int>(centres_.size()) - 2, 1.0f};
    const int band = static_cast<int>(above - centres_.begin()) - 1;
    const float span = centres_[static_cast<size_t>(band) + 1] - centres_[static_cast<size_t>(band)];
    return {band, static_cast<float>((hz - centres_[static_cast<size_t>(band)]) / span)};
  }

  const Parameters& p_;
  std::vector<float> centres_;
  std::vector<Candidate> candidates_;
};

// Clustering of voice vectors. Rows with a fixed column (the speaker blocks
// of a compressed cache) anchor that column's cluster; the other speech rows
// join the nearest cluster or, in arrival order, open a new one when they are
// far from all. New clusters take the lowest columns nobody holds.
class Clustering {
 public:
  Clustering(const Parameters& parameters, const VoiceMetric& metric, const std::vector<std::vector<float>>& vectors,
             const std::vector<std::vector<float>>& classStatistics, const std::vector<char>& isSpeech,
             const std::vector<int>& anchorColumn)
      : p_(parameters), metric_(metric), vectors_(vectors), classStatistics_(classStatistics), isSpeech_(isSpeech), anchor_(anchorColumn), assignment_(vectors.size(), -1) {}

  std::vector<int> columns() {
    seedAnchors();
    leaderPass();
    for (int iteration = 0; iteration < p_.refineIterations; ++iteration) {
      recomputeCentroids();
      dissolveSmallClusters();
      mergeCloseClusters();
      reassign();
    }
    recomputeCentroids();
    if (splitWideClusters()) {
      reassign();
      recomputeCentroids();
    }
    return columnsOfRows();
  }

 private:
  struct Cluster {
    std::vector<double> sum;
    std::vector<float> centroid;
    std::vector<float> classes;  // summed class statistics of its rows (with sound classes)
    int count = 0;
    int column = -1;  // fixed for anchored clusters
    bool alive = true;
  };

  bool anchored(size_t c) const { return clusters_[c].column >= 0; }

  int nearest(const std::vector<float>& v, double& best) const {
    int index = -1;
    best = std::numeric_limits<double>::infinity();
    for (size_t c = 0; c < clusters_.size(); ++c) {
      if (!clusters_[c].alive || clusters_[c].count == 0) continue;
      const double d = metric_.distance(v, clusters_[c].centroid);
      if (d < best) best = d, index = static_cast<int>(c);
    }
    return index;
  }

  void add(Cluster& cluster, size_t r) {
    const auto& v = vectors_[r];
    if (cluster.sum.empty()) cluster.sum.assign(v.size() + 2, 0.0);
    metric_.accumulate(cluster.sum, v);
    ++cluster.count;
    cluster.centroid = metric_.mean(cluster.sum, v.size());
    if (classStatistics_.empty()) return;
    if (cluster.classes.empty()) cluster.classes.assign(metric_.classSize(), 0.0f);
    for (size_t k = 0; k < cluster.classes.size(); ++k) cluster.classes[k] += classStatistics_[r][k];
  }

  // Whether two clusters are one voice: with sound classes, compared class
  // by class (a cluster has heard enough of a voice's sounds for that, a
  // row has not), so that two groups of one voice's sounds are not two
  // voices; clusters with no sound in common are compared as a whole.
  bool oneVoice(const Cluster& a, const Cluster& b) const {
    if (!classStatistics_.empty()) {
      const double d = metric_.classDistance(a.classes.data(), b.classes.data());
      if (!std::isnan(d)) return d < p_.classMergeDistance;
    }
    return metric_.distance(a.centroid, b.centroid) < p_.mergeDistance;
  }

  void seedAnchors() {
    std::vector<int> clusterOfColumn(kSpeakers, -1);
    for (size_t r = 0; r < vectors_.size(); ++r) {
      if (anchor_[r] < 0 || !isSpeech_[r]) continue;
      int& c = clusterOfColumn[static_cast<size_t>(anchor_[r])];
      if (c < 0) {
        clusters_.emplace_back();
        clusters_.back().column = anchor_[r];
        c = static_cast<int>(clusters_.size()) - 1;
      }
      assignment_[r] = c;
      add(clusters_[static_cast<size_t>(c)], r);
    }
    for (size_t r = 0; r < vectors_.size(); ++r) {
      if (anchor_[r] >= 0) occupied_[static_cast<size_t>(anchor_[r])] = true;
    }
  }

  int freeColumns() const {
    int used = 0;
    for (bool o : occupied_) used += o;
    for (size_t c = 0; c < clusters_.size(); ++c) used += clusters_[c].alive && !anchored(c);
    return kSpeakers - used;
  }

  void leaderPass() {
    for (size_t r = 0; r < vectors_.size(); ++r) {
      if (!isSpeech_[r] || anchor_[r] >= 0) continue;
      double best = 0;
      int c = nearest(vectors_[r], best);
      if (c < 0 || (best > p_.newSpeakerDistance && freeColumns() > 0)) {
        clusters_.emplace_back();
        c = static_cast<int>(clusters_.size()) - 1;
      }
      add(clusters_[static_cast<size_t>(c)], r);
      assignment_[r] = c;
    }
  }

  void recomputeCentroids() {
    for (auto& cluster : clusters_) {
      cluster.sum.clear();
      cluster.classes.clear();
      cluster.count = 0;
    }
    for (size_t r = 0; r < vectors_.size(); ++r) {
      if (assignment_[r] >= 0) add(clusters_[static_cast<size_t>(assignment_[r])], r);
    }
    for (auto& cluster : clusters_) {
      if (cluster.count == 0) cluster.alive = false;
    }
  }

  // A handful of rows is a cough or a glitch, not a voice; while no cluster
  // is big enough, the largest one stands for all the speech there is.
  // Anchored clusters are voices the cache already holds: never dissolved.
  // A new voice's first rows often open several small clusters, one per
  // group of sounds (each row is compared with a centroid of a few rows):
  // the small ones farther than `gatherDistance` from every established
  // voice are that voice, and together they are kept as one cluster.
  void dissolveSmallClusters() {
    int largest = -1;
    bool anyBig = false;
    auto big = [&](size_t c) { return clusters_[c].count >= p_.minClusterRows || anchored(c); };
    for (size_t c = 0; c < clusters_.size(); ++c) {
      if (!clusters_[c].alive) continue;
      anyBig |= big(c);
      if (largest < 0 || clusters_[c].count > clusters_[static_cast<size_t>(largest)].count) largest = static_cast<int>(c);
    }
    std::vector<size_t> far;
    int farRows = 0;
    for (size_t c = 0; anyBig && p_.gatherDistance > 0 && c < clusters_.size(); ++c) {
      if (!clusters_[c].alive || big(c) || clusters_[c].count == 0) continue;
      double nearest = std::numeric_limits<double>::infinity();
      for (size_t b = 0; b < clusters_.size(); ++b) {
        if (clusters_[b].alive && clusters_[b].count > 0 && big(b)) {
          nearest = std::min(nearest, metric_.distance(clusters_[c].centroid, clusters_[b].centroid));
        }
      }
      if (nearest > p_.gatherDistance) far.push_back(c), farRows += clusters_[c].count;
    }
    if (farRows < p_.minClusterRows) far.clear();
    for (size_t c = 0; c < clusters_.size(); ++c) {
      if (!clusters_[c].alive || anchored(c)) continue;
      const bool keep = anyBig ? clusters_[c].count >= p_.minClusterRows : static_cast<int>(c) == largest;
      if (!keep && (far.empty() || c != far.front())) clusters_[c].alive = false;
    }
    if (far.empty()) return;
    for (auto& assigned : assignment_) {
      if (assigned >= 0 && std::find(far.begin(), far.end(), static_cast<size_t>(assigned)) != far.end()) {
        assigned = static_cast<int>(far.front());
      }
    }
    recomputeCentroids();
  }

  // A new cluster close to another one is the same voice: the older (or the
  // anchored) one absorbs it. Two anchored clusters are never merged, their
  // columns are already out.
  void mergeCloseClusters() {
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t a = 0; a < clusters_.size() && !merged; ++a) {
        if (!clusters_[a].alive) continue;
        for (size_t b = 0; b < clusters_.size() && !merged; ++b) {
          if (a == b || !clusters_[b].alive || anchored(b)) continue;
          if (!anchored(a) && a > b) continue;
          if (!oneVoice(clusters_[a], clusters_[b])) continue;
          for (auto& assigned : assignment_) {
            if (assigned == static_cast<int>(b)) assigned = static_cast<int>(a);
          }
          clusters_[b].alive = false;
          recomputeCentroids();
          merged = true;
        }
      }
    }
  }

  // A close voice joins a cluster as its first rows arrive; once enough of
  // them are in, a cluster whose live rows fall into two groups far apart is
  // two voices. The group farther from the anchor rows (or, without them,
  // the one that started later) moves to a new cluster.
  bool splitWideClusters() {
    if (p_.splitDistance <= 0) return false;
    bool split = false;
    const size_t existing = clusters_.size();
    for (size_t c = 0; c < existing; ++c) {
      if (!clusters_[c].alive || freeColumns() == 0) continue;
      std::vector<size_t> rows;
      for (size_t r = 0; r < vectors_.size(); ++r) {
        if (assignment_[r] == static_cast<int>(c) && anchor_[r] < 0) rows.push_back(r);
      }
      if (rows.size() < 2 * static_cast<size_t>(p_.minClusterRows) || rows.size() < 2) continue;
      auto farthestFrom = [&](const std::vector<float>& from) {
        size_t best = rows.front();
        double bestDistance = -1;
        for (size_t r : rows) {
          const double d = metric_.distance(vectors_[r], from);
          if (d > bestDistance) bestDistance = d, best = r;
        }
        return best;
      };
      std::array<std::vector<float>, 2> centre;
      centre[0] = vectors_[farthestFrom(clusters_[c].centroid)];
      centre[1] = vectors_[farthestFrom(centre[0])];
      std::vector<char> side(rows.size(), 0);
      std::array<int, 2> count{};
      for (int iteration = 0; iteration < 6; ++iteration) {
        std::array<std::vector<double>, 2> sum{std::vector<double>(centre[0].size() + 2, 0.0),
                                               std::vector<double>(centre[0].size() + 2, 0.0)};
        count = {0, 0};
        for (size_t i = 0; i < rows.size(); ++i) {
          const auto& v = vectors_[rows[i]];
          side[i] = metric_.distance(v, centre[1]) < metric_.distance(v, centre[0]);
          metric_.accumulate(sum[static_cast<size_t>(side[i])], v);
          ++count[static_cast<size_t>(side[i])];
        }
        if (count[0] == 0 || count[1] == 0) break;
        for (size_t k = 0; k < 2; ++k) centre[k] = metric_.mean(sum[k], centre[k].size());
      }
      if (count[0] < p_.minClusterRows || count[1] < p_.minClusterRows) continue;
      if (metric_.distance(centre[0], centre[1]) <= p_.splitDistance) continue;
      if (!classStatistics_.empty()) {
        // Two groups of one voice's sounds lie apart as a whole: with sound
        // classes they must be two voices sound by sound as well, where the
        // classes can tell (the plain distance has already said two).
        std::array<Cluster, 2> halves;
        for (size_t i = 0; i < rows.size(); ++i) add(halves[static_cast<size_t>(side[i])], rows[i]);
        const double d = metric_.classDistance(halves[0].classes.data(), halves[1].classes.data());
        if (!std::isnan(d) && d < p_.classMergeDistance) continue;
      }
      size_t moving = 1;
      if (anchored(c)) {
        std::vector<double> sum(centre[0].size() + 2, 0.0);
        for (size_t r = 0; r < vectors_.size(); ++r) {
          if (anchor_[r] == clusters_[c].column && isSpeech_[r]) metric_.accumulate(sum, vectors_[r]);
        }
        const auto anchorCentre = metric_.mean(sum, centre[0].size());
        moving = metric_.distance(centre[0], anchorCentre) > metric_.distance(centre[1], anchorCentre) ? 0 : 1;
      } else {
        for (size_t i = 0; i < rows.size(); ++i) {
          moving = side[i] ? 0 : 1;  // the side of the earliest row stays
          break;
        }
      }
      clusters_.emplace_back();
      for (size_t i = 0; i < rows.size(); ++i) {
        if (static_cast<size_t>(side[i]) == moving) assignment_[rows[i]] = static_cast<int>(clusters_.size()) - 1;
      }
      split = true;
    }
    if (split) recomputeCentroids();
    return split;
  }

  void reassign() {
    for (size_t r = 0; r < vectors_.size(); ++r) {
      if (!isSpeech_[r] || anchor_[r] >= 0) continue;
      double best = 0;
      assignment_[r] = nearest(vectors_[r], best);
    }
  }

  std::vector<int> columnsOfRows() {
    std::vector<int> columnOf(clusters_.size(), -1);
    std::vector<char> taken(occupied_.begin(), occupied_.end());
    for (size_t c = 0; c < clusters_.size(); ++c) {
      if (anchored(c)) columnOf[c] = clusters_[c].column;
    }
    std::vector<int> out(vectors_.size(), -1);
    for (size_t r = 0; r < vectors_.size(); ++r) {
      if (anchor_[r] >= 0) {
        out[r] = anchor_[r];
        continue;
      }
      const int c = assignment_[r];
      if (c < 0) continue;
      int& column = columnOf[static_cast<size_t>(c)];
      if (column < 0) {
        const auto free = std::find(taken.begin(), taken.end(), 0);
        if (free == taken.end()) continue;
        column = static_cast<int>(free - taken.begin());
        *free = 1;
      }
      out[r] = column;
    }
    return out;
  }

  const Parameters& p_;
  const VoiceMetric& metric_;
  const std::vector<std::vector<float>>& vectors_;
  const std::vector<std::vector<float>>& classStatistics_;  // per row; empty without sound classes
  const std::vector<char>& isSpeech_;
  const std::vector<int>& anchor_;
  std::vector<int> assignment_;
  std::vector<Cluster> clusters_;
  std::array<bool, kSpeakers> occupied_{};
};

class Predictor : public Model {
 public:
  Predictor(Parameters parameters, std::optional<SoundClasses> classes)
      : p_(parameters), pitch_(p_), classes_(std::move(classes)), metric_(p_, classes_ ? &*classes_ : nullptr) {}

  FeatureMap predict(const FeatureMap& inputs, const PredictionOptions& options) override {
    const auto packedIt = inputs.find("packed");
    if (packedIt == inputs.end() || !packedIt->second || packedIt->second->shape().size() != 3) {
      throw ModelError("reference model: input \"packed\" is missing");
    }
    const long rows = packedIt->second->shape()[1];
    const auto packed = Tarvic3Models::floats(requireInput(inputs, "packed", {1, rows, kDims}));
    const auto bias = Tarvic3Models::floats(requireInput(inputs, "attn_bias", {1, 1, 1, rows}));
    const auto mask = Tarvic3Models::floats(requireInput(inputs, "output_mask", {1, rows, 1}));

    std::vector<long> valid;
    for (long r = 0; r < rows; ++r) {
      if (mask[static_cast<size_t>(r)] == 1.0f && bias[static_cast<size_t>(r)] == 0.0f) valid.push_back(r);
    }
    const auto columnOfRow = diarize(packed, valid);

    std::vector<float> preds(static_cast<size_t>(rows) * kSpeakers, 0.0f);
    std::vector<float> hires(static_cast<size_t>(rows) * kFramesPerRow * kSpeakers, 0.0f);
    for (size_t i = 0; i < valid.size(); ++i) {
      const auto r = static_cast<size_t>(valid[i]);
      std::fill_n(preds.begin() + static_cast<long>(r * kSpeakers), kSpeakers, p_.inactiveProbability);
      if (rowSpeech_[i] && columnOfRow[i] >= 0) preds[r * kSpeakers + static_cast<size_t>(columnOfRow[i])] = p_.activeProbability;
      for (int f = 0; f < kFramesPerRow; ++f) {
        const size_t frame = r * kFramesPerRow + static_cast<size_t>(f);
        std::fill_n(hires.begin() + static_cast<long>(frame * kSpeakers), kSpeakers, p_.inactiveProbability);
        if (frameSpeech_[i * kFramesPerRow + static_cast<size_t>(f)] && columnOfRow[i] >= 0) {
          hires[frame * kSpeakers + static_cast<size_t>(columnOfRow[i])] = p_.activeProbability;
        }
      }
    }

    FeatureMap outputs;
    outputs["speaker_preds"] = produce(options, "speaker_preds", {1, rows, kSpeakers}, preds);
    outputs["speaker_preds_10ms"] = produce(options, "speaker_preds_10ms", {1, rows * kFramesPerRow, kSpeakers}, hires);
    return outputs;
  }

 private:
  // The smoothed voice vector of every valid row (meaningful for speech rows,
  // see rowSpeech_), the anchor column of each row (-1: live) and where the
  // live rows begin.
  std::vector<std::vector<float>> voices(const std::vector<float>& packed, const std::vector<long>& valid,
                                         std::vector<int>& anchor, size_t& liveBegin) {
    const size_t n = valid.size();
    const int width = p_.frameFeatures;
    auto row = [&](size_t i, int frame) {
      return &packed[static_cast<size_t>(valid[i]) * kDims + static_cast<size_t>(frame * width)];
    };

    // The reserved silence rows carry an energy no audio reaches: rows before
    // the k-th of them are the cache's block of column k, and whatever
    // follows the last block (FIFO and chunk rows) is live.
    std::vector<char> marker(n, 0);
    bool compressed = false;
    for (size_t i = 0; i < n; ++i) compressed |= marker[i] = row(i, 0)[p_.energyFeature] > p_.silenceMarker / 2;
    anchor.assign(n, -1);
    liveBegin = 0;
    if (compressed) {
      liveBegin = n;
      int seen = 0;
      for (size_t i = 0; i < n; ++i) {
        if (marker[i]) {
          ++seen;
          continue;
        }
        const int block = seen / p_.cacheSilenceRows;
        if (block >= kSpeakers) {
          liveBegin = i;
          break;
        }
        anchor[i] = block;
      }
    }

    // The zero tail of a short final window projects to exactly zero: not sound.
    auto padding = [&](const float* values) {
      for (int k = 0; k < width; ++k) {
        if (values[k] != 0.0f) return false;
      }
      return true;
    };
    // Speech stands above the recording's noise floor: the energy that the
    // quietest live frames (pauses) reach, plus a margin. The fixed threshold
    // is the floor of a noiseless recording.
    float threshold = p_.speechThreshold;
    if (p_.speechMargin > 0) {
      std::vector<float> energies;
      for (size_t i = liveBegin; i < n; ++i) {
        if (marker[i]) continue;
        for (int f = 0; f < kFramesPerRow; ++f) {
          if (!padding(row(i, f))) energies.push_back(row(i, f)[p_.energyFeature]);
        }
      }
      if (!energies.empty()) {
        const auto at = energies.begin() + static_cast<long>(p_.noiseQuantile * static_cast<float>(energies.size() - 1));
        std::nth_element(energies.begin(), at, energies.end());
        threshold = std::max(threshold, *at + p_.speechMargin);
      }
    }
    frameSpeech_.assign(n * kFramesPerRow, 0);
    for (size_t i = 0; i < n; ++i) {
      if (marker[i]) continue;
      for (int f = 0; f < kFramesPerRow; ++f) {
        const float* values = row(i, f);
        frameSpeech_[i * kFramesPerRow + static_cast<size_t>(f)] = !padding(values) && values[p_.energyFeature] > threshold;
      }
    }
    // Only live rows are contiguous in time; cache rows are chosen frames.
    {
      std::vector<char> live(frameSpeech_.begin() + static_cast<long>(liveBegin * kFramesPerRow), frameSpeech_.end());
      smoothSpeech(live, p_.gapFillFrames, p_.minSpeechFrames);
      std::copy(live.begin(), live.end(), frameSpeech_.begin() + static_cast<long>(liveBegin * kFramesPerRow));
    }

    const int dims = p_.speakerFeatureEnd - p_.speakerFeatureBegin;
    const size_t classes = classes_ ? static_cast<size_t>(classes_->count) : 0;
    std::vector<float> share(classes);
    rowSpeech_.assign(n, 0);
    rowClasses_.assign(classes > 0 ? n : 0, {});
    std::vector<std::vector<float>> voice(n);
    std::vector<float> pitches;
    for (size_t i = 0; i < n; ++i) {
      voice[i].assign(static_cast<size_t>(dims) + 1, 0.0f);
      if (classes > 0) rowClasses_[i].assign(metric_.classSize(), 0.0f);
      int count = 0, cepstral = 0;
      pitches.clear();
      for (int f = 0; f < kFramesPerRow; ++f) {
        if (!frameSpeech_[i * kFramesPerRow + static_cast<size_t>(f)]) continue;
        ++count;
        const float* values = row(i, f);
        if (bandFrame(f)) {
          const float pitch = pitch_.estimate(values + 1);
          if (!std::isnan(pitch)) pitches.push_back(pitch);
          continue;
        }
        ++cepstral;
        const float* x = values + p_.speakerFeatureBegin;
        for (int k = 0; k < dims; ++k) voice[i][static_cast<size_t>(k)] += x[k];
        // Gaps closed between syllables are speech for the output but hold
        // no voice: digital silence would form a class of its own.
        if (classes == 0 || values[p_.energyFeature] <= p_.speechThreshold) continue;
        classes_->posteriors(x, share.data());
        for (size_t c = 0; c < classes; ++c) {
          if (share[c] == 0) continue;
          rowClasses_[i][c] += share[c];
          float* sum = &rowClasses_[i][classes + c * static_cast<size_t>(dims)];
          for (int k = 0; k < dims; ++k) sum[k] += share[c] * x[k];
        }
      }
      rowSpeech_[i] = cepstral > 0 && count >= (anchor[i] >= 0 ? 1 : p_.speechFramesPerRow);
      if (cepstral > 0) {
        for (int k = 0; k < dims; ++k) voice[i][static_cast<size_t>(k)] /= static_cast<float>(cepstral);
      }
      voice[i][static_cast<size_t>(dims)] = median(pitches);
    }

    if (p_.voiceScale > 0) scaleToSpread(voice, marker, anchor);

    // What the clustering compares: isolated syllables pooled with their
    // neighbours across pauses, so that a vector holds several sounds of a voice.
    if (p_.clusterContextRows > 0) pooled_ = pool(voice, marker, anchor, p_.clusterContextRows, p_.clusterContextGapRows, true);
    else pooled_.clear();
    return pool(voice, marker, anchor, p_.contextRows, p_.contextGapRows, false);
  }

  // Each speech row averaged with up to `rows` speech rows on each side,
  // across pauses of up to `gapRows` rows, never across a cache block or
  // from a block into the live rows: a short clip alone is one phoneme, not
  // a voice.
  std::vector<std::vector<float>> pool(const std::vector<std::vector<float>>& voice, const std::vector<char>& marker,
                                       const std::vector<int>& anchor, int rows, int gapRows,
                                       bool shortRunsOnly) const {
    const size_t n = voice.size();
    std::vector<std::vector<float>> smoothed(n);
    std::vector<double> sum;
    // Length of the run of speech rows each row belongs to: with
    // `shortRunRows`, only rows of short runs (isolated syllables) reach across
    // pauses, and only into other short runs; continuous speech is long
    // enough on its own, and reaching from it across a pause mostly meets
    // the next speaker.
    std::vector<int> runLength(n, 0);
    for (size_t i = 0; i < n;) {
      size_t j = i;
      while (j < n && rowSpeech_[j] && !marker[j] && anchor[j] == anchor[i]) ++j;
      for (size_t k = i; k < j; ++k) runLength[k] = static_cast<int>(j - i);
      i = j > i ? j : i + 1;
    }
    auto shortRun = [&](size_t j) { return !shortRunsOnly || p_.shortRunRows == 0 || runLength[j] < p_.shortRunRows; };
    for (size_t i = 0; i < n; ++i) {
      if (!rowSpeech_[i]) {
        smoothed[i] = voice[i];
        continue;
      }
      auto same = [&](size_t j) { return anchor[j] == anchor[i] && !marker[j]; };
      sum.assign(voice[i].size() + 2, 0.0);
      metric_.accumulate(sum, voice[i]);
      for (int direction : {-1, 1}) {
        int taken = 0, gap = 0;
        for (long j = static_cast<long>(i) + direction; j >= 0 && j < static_cast<long>(n) && taken < rows; j += direction) {
          const auto at = static_cast<size_t>(j);
          if (!same(at)) break;
          if (!rowSpeech_[at]) {
            if (++gap > gapRows || !shortRun(i)) break;
            continue;
          }
          if (gap > 0 && !shortRun(at)) break;
          gap = 0;
          metric_.accumulate(sum, voice[at]);
          ++taken;
        }
      }
      smoothed[i] = metric_.mean(sum, voice[i].size());
    }
    return smoothed;
  }

  // Every row taken as a live row of one prediction, nothing anchored: the
  // voice vectors, with the rows' speech and class statistics kept.
  std::vector<std::vector<float>> voicesOfAll(const std::vector<float>& rows) {
    std::vector<long> valid(rows.size() / kDims);
    for (size_t i = 0; i < valid.size(); ++i) valid[i] = static_cast<long>(i);
    std::vector<int> anchor;
    size_t liveBegin = 0;
    return voices(rows, valid, anchor, liveBegin);
  }

 public:
  // Every voice vector of live rows that are speech rows.
  std::vector<std::vector<float>> speechVoices(const std::vector<float>& rows) {
    auto all = voicesOfAll(rows);
    std::vector<std::vector<float>> out;
    for (size_t i = 0; i < all.size(); ++i) {
      if (rowSpeech_[i]) out.push_back(std::move(all[i]));
    }
    return out;
  }

  std::vector<std::vector<float>> speechClassStatistics(const std::vector<float>& rows) {
    const size_t n = voicesOfAll(rows).size();
    std::vector<std::vector<float>> out;
    for (size_t i = 0; i < n; ++i) {
      if (rowSpeech_[i]) out.push_back(std::move(rowClasses_[i]));
    }
    return out;
  }

  // The speaker features of every speech frame of live speech rows that
  // carries cepstra: what the sound classes are learned from.
  std::vector<std::vector<float>> speechFrames(const std::vector<float>& rows) {
    const size_t n = voicesOfAll(rows).size();
    std::vector<std::vector<float>> out;
    for (size_t i = 0; i < n; ++i) {
      if (!rowSpeech_[i]) continue;
      for (int f = 0; f < kFramesPerRow; ++f) {
        if (bandFrame(f) || !frameSpeech_[i * kFramesPerRow + static_cast<size_t>(f)]) continue;
        const float* values = &rows[i * kDims + static_cast<size_t>(f * p_.frameFeatures)];
        if (values[p_.energyFeature] <= p_.speechThreshold) continue;
        const float* x = values + p_.speakerFeatureBegin;
        out.emplace_back(x, x + (p_.speakerFeatureEnd - p_.speakerFeatureBegin));
      }
    }
    return out;
  }

 private:
  // Column of every valid row. Speech frames in rows that are not speech rows
  // take the column of the nearest earlier speech row (else the next one).
  std::vector<int> diarize(const std::vector<float>& packed, const std::vector<long>& valid) {
    std::vector<int> anchor;
    size_t liveBegin = 0;
    const auto smoothed = voices(packed, valid, anchor, liveBegin);
    const size_t n = valid.size();
    const auto& pooled = pooled_.empty() ? smoothed : pooled_;
    auto columns = Clustering(p_, metric_, pooled, rowClasses_, rowSpeech_, anchor).columns();
    int previous = -1;
    for (size_t i = liveBegin; i < n; ++i) {
      if (columns[i] >= 0) previous = columns[i];
      else columns[i] = previous;
    }
    int following = -1;
    for (size_t i = n; i-- > liveBegin;) {
      if (rowSpeech_[i] && columns[i] >= 0) following = columns[i];
      if (columns[i] < 0) columns[i] = following;
    }
    return columns;
  }

  // How much a voice varies within itself differs from recording to
  // recording (intonation, loudness, microphone), so distances are measured
  // in the recording's own spread: half the mean square difference between
  // neighbouring speech rows of one run (mostly one voice), per feature and
  // for the pitch. Scale 1 divides everything by one spread (the features
  // keep their relative weights); scale 2 divides every feature by its own.
  void scaleToSpread(std::vector<std::vector<float>>& voice, const std::vector<char>& marker,
                     const std::vector<int>& anchor) const {
    const size_t n = voice.size();
    if (n == 0) return;
    const size_t dims = voice[0].size() - 1;
    std::vector<double> squares(dims + 1, 0.0);
    double pairs = 0, voicedPairs = 0;
    for (size_t i = 1; i < n; ++i) {
      if (!rowSpeech_[i] || !rowSpeech_[i - 1] || marker[i] || marker[i - 1] || anchor[i] != anchor[i - 1]) continue;
      for (size_t k = 0; k < dims; ++k) {
        const double d = static_cast<double>(voice[i][k]) - voice[i - 1][k];
        squares[k] += d * d;
      }
      ++pairs;
      if (!std::isnan(voice[i][dims]) && !std::isnan(voice[i - 1][dims])) {
        const double d = static_cast<double>(voice[i][dims]) - voice[i - 1][dims];
        squares[dims] += d * d, ++voicedPairs;
      }
    }
    if (pairs < 1) return;
    std::vector<double> factor(dims + 1, 1.0);
    if (p_.voiceScale == 1) {
      double total = 0;
      for (size_t k = 0; k < dims; ++k) total += squares[k];
      const double spread = std::sqrt(total / (2 * pairs * static_cast<double>(dims)));
      std::fill(factor.begin(), factor.end(), spread > 0 ? 1.0 / spread : 1.0);
    } else {
      for (size_t k = 0; k < dims; ++k) {
        const double spread = std::sqrt(squares[k] / (2 * pairs));
        factor[k] = spread > 0 ? 1.0 / spread : 1.0;
      }
      const double spread = voicedPairs > 0 ? std::sqrt(squares[dims] / (2 * voicedPairs)) : 0.0;
      factor[dims] = spread > 0 ? 1.0 / spread : 1.0;
    }
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = 0; k <= dims; ++k) voice[i][k] = static_cast<float>(voice[i][k] * factor[k]);
    }
  }

  // Odd frames of a row carry raw low mel bands (for the pitch), even ones cepstra.
  bool bandFrame(int frame) const { return p_.bandFeatures > 0 && frame % 2 == 1; }

  static float median(std::vector<float>& values) {
    if (values.empty()) return std::numeric_limits<float>::quiet_NaN();
    const auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
  }

  static std::shared_ptr<MultiArray> produce(const PredictionOptions& options, const std::string& name,
                                             const std::vector<long>& shape, const std::vector<float>& values) {
    std::shared_ptr<MultiArray> out;
    const auto backing = options.outputBackings.find(name);
    if (backing != options.outputBackings.end() && backing->second && backing->second->shape() == shape) {
      out = backing->second;
    } else {
      out = std::make_shared<MultiArray>(shape, MultiArrayDataType::float32);
    }
    for (size_t i = 0; i < values.size(); ++i) out->set(static_cast<long>(i), values[i]);
    return out;
  }

  Parameters p_;
  PitchTracker pitch_;
  std::vector<char> frameSpeech_;
  std::vector<char> rowSpeech_;
  std::vector<std::vector<float>> pooled_;  // voice vectors of the longer context (empty: none asked for)
  std::vector<std::vector<float>> rowClasses_;  // class statistics of each row (empty: no sound classes)
  std::optional<SoundClasses> classes_;
  VoiceMetric metric_;
};

class Runtime : public ModelRuntime {
 public:
  std::string name() const override { return runtimeName; }

  std::shared_ptr<Model> load(const std::filesystem::path& modelPath, const nlohmann::json& manifest,
                              ComputeUnits) const override {
    const auto parameters = manifest.find("parameters");
    if (parameters == manifest.end() || !parameters->is_object()) {
      throw ModelError("reference model " + modelPath.string() + ": the manifest has no \"parameters\" object");
    }
    const auto p = Parameters::fromJson(*parameters);
    std::optional<SoundClasses> classes;
    if (p.soundClasses > 0) {
      try {
        classes = SoundClasses::read(modelPath / SoundClasses::fileName, p.soundClasses, p.classFeatures,
                                     p.speakerFeatureEnd - p.speakerFeatureBegin);
      } catch (const std::runtime_error& error) {
        throw ModelError(std::string("reference model: ") + error.what());
      }
    }
    return std::make_shared<Predictor>(p, std::move(classes));
  }
};

void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace

Parameters Parameters::fromJson(const nlohmann::json& json) {
  // Every number has a range (docs/diarize.md lists them): a manifest is
  // data, and a value far outside what the model was built for would make a
  // prediction run for minutes or read out of bounds.
  constexpr double maxRows = 1000;  // more than the 436 rows a prediction sees
  constexpr double maxDistance = 1e6;
  Parameters p;
  p.frameFeatures = integer(json, "frame_features", kDims / kFramesPerRow, kDims / kFramesPerRow);
  p.energyFeature = integer(json, "energy_feature", 0, p.frameFeatures - 1);
  const auto energyBands = integers(json, "energy_bands", 0, kBands);
  check(energyBands[0] < energyBands[1], "\"energy_bands\" must be [first, end) with first < end");
  p.energyBandBegin = energyBands[0];
  p.energyBandEnd = energyBands[1];
  p.cepstralLifter = real(json, "cepstral_lifter", 0, 4);
  const auto speakerFeatures = integers(json, "speaker_features", 0, p.frameFeatures);
  check(speakerFeatures[0] < speakerFeatures[1], "\"speaker_features\" must be [first, end) with first < end");
  p.speakerFeatureBegin = speakerFeatures[0];
  p.speakerFeatureEnd = speakerFeatures[1];
  p.speechThreshold = real(json, "speech_threshold", -100, 100);
  p.noiseQuantile = real(json, "noise_quantile", 0, 1);
  p.speechMargin = real(json, "speech_margin", 0, 100);
  p.gapFillFrames = integer(json, "gap_fill_frames", 0, maxRows * kFramesPerRow);
  p.minSpeechFrames = integer(json, "min_speech_frames", 0, maxRows * kFramesPerRow);
  p.speechFramesPerRow = integer(json, "speech_frames_per_row", 1, kFramesPerRow);
  p.contextRows = integer(json, "context_rows", 0, maxRows);
  p.contextGapRows = integer(json, "context_gap_rows", 0, maxRows);
  p.clusterContextRows = integer(json, "cluster_context_rows", 0, maxRows);
  p.clusterContextGapRows = integer(json, "cluster_context_gap_rows", 0, maxRows);
  p.shortRunRows = integer(json, "short_run_rows", 0, maxRows);
  p.newSpeakerDistance = real(json, "new_speaker_distance", 0, maxDistance);
  p.mergeDistance = real(json, "merge_distance", 0, maxDistance);
  p.minClusterRows = integer(json, "min_cluster_rows", 0, maxRows);
  p.gatherDistance = real(json, "gather_distance", 0, maxDistance);
  p.refineIterations = integer(json, "refine_iterations", 0, 20);
  p.bandFeatures = integer(json, "band_features", 0, p.frameFeatures - 1);
  const auto pitchRange = reals(json, "pitch_range", 20, 2000);
  check(pitchRange[0] < pitchRange[1], "\"pitch_range\" must be [low, high) Hz with low < high");
  p.pitchRange = pitchRange;
  p.pitchStep = real(json, "pitch_step", 1.001, 2);
  p.voicingThreshold = real(json, "voicing_threshold", 0, 100);
  p.pitchWeight = real(json, "pitch_weight", 0, maxDistance);
  p.splitDistance = real(json, "split_distance", 0, maxDistance);
  p.voiceScale = integer(json, "voice_scale", 0, 2);
  p.soundClasses = integer(json, "sound_classes", 0, 64);
  p.classFeatures = integer(json, "class_features", 1, p.speakerFeatureEnd - p.speakerFeatureBegin);
  p.classRelevance = real(json, "class_relevance", 0, maxDistance);
  p.classDims = integer(json, "class_dims", 1, p.speakerFeatureEnd - p.speakerFeatureBegin);
  p.classMergeDistance = real(json, "class_merge_distance", 0, maxDistance);
  p.classMinSharedFrames = real(json, "class_min_shared_frames", 0, maxDistance);
  p.silenceMarker = real(json, "silence_marker", 1000, 1e6);
  p.cacheSilenceRows = integer(json, "cache_silence_rows", 1, 64);
  p.activeProbability = real(json, "active_probability", 0.5, 1);
  p.inactiveProbability = real(json, "inactive_probability", 0, 0.5);

  check(p.activeProbability > 0.5f, "\"active_probability\" must be in (0.5, 1]");
  check(p.inactiveProbability < 0.5f, "\"inactive_probability\" must be in [0, 0.5)");
  check(p.bandFeatures == 0 || p.energyFeature == 0, "\"band_features\" needs the energy as feature 0");
  check(p.bandFeatures != 1, "\"band_features\" must be 0 or at least 2");
  check(p.soundClasses == 0 || p.voiceScale == 0, "\"sound_classes\" and \"voice_scale\" exclude each other");
  return p;
}

nlohmann::json Parameters::toJson() const {
  return {{"frame_features", frameFeatures},
          {"energy_feature", energyFeature},
          {"energy_bands", {energyBandBegin, energyBandEnd}},
          {"cepstral_lifter", cepstralLifter},
          {"speaker_features", {speakerFeatureBegin, speakerFeatureEnd}},
          {"speech_threshold", speechThreshold},
          {"noise_quantile", noiseQuantile},
          {"speech_margin", speechMargin},
          {"gap_fill_frames", gapFillFrames},
          {"min_speech_frames", minSpeechFrames},
          {"speech_frames_per_row", speechFramesPerRow},
          {"context_rows", contextRows},
          {"context_gap_rows", contextGapRows},
          {"cluster_context_rows", clusterContextRows},
          {"cluster_context_gap_rows", clusterContextGapRows},
          {"short_run_rows", shortRunRows},
          {"new_speaker_distance", newSpeakerDistance},
          {"merge_distance", mergeDistance},
          {"min_cluster_rows", minClusterRows},
          {"gather_distance", gatherDistance},
          {"refine_iterations", refineIterations},
          {"band_features", bandFeatures},
          {"pitch_range", {pitchRange[0], pitchRange[1]}},
          {"pitch_step", pitchStep},
          {"voicing_threshold", voicingThreshold},
          {"pitch_weight", pitchWeight},
          {"split_distance", splitDistance},
          {"voice_scale", voiceScale},
          {"sound_classes", soundClasses},
          {"class_features", classFeatures},
          {"class_relevance", classRelevance},
          {"class_dims", classDims},
          {"class_merge_distance", classMergeDistance},
          {"class_min_shared_frames", classMinSharedFrames},
          {"silence_marker", silenceMarker},
          {"cache_silence_rows", cacheSilenceRows},
          {"active_probability", activeProbability},
          {"inactive_probability", inactiveProbability}};
}

std::shared_ptr<ModelRuntime> makeRuntime() { return std::make_shared<Runtime>(); }

std::vector<std::vector<float>> speechVoices(const Parameters& parameters, const std::vector<float>& rows) {
  return Predictor(parameters, std::nullopt).speechVoices(rows);
}

std::vector<std::vector<float>> speechClassStatistics(const Parameters& parameters, const SoundClasses& classes,
                                                      const std::vector<float>& rows) {
  return Predictor(parameters, classes).speechClassStatistics(rows);
}

double classDistance(const Parameters& parameters, const SoundClasses& classes, const std::vector<float>& a,
                     const std::vector<float>& b) {
  return VoiceMetric(parameters, &classes).classDistance(a.data(), b.data());
}

std::vector<std::vector<float>> speechFrames(const Parameters& parameters, const std::vector<float>& rows) {
  auto plain = parameters;
  plain.soundClasses = 0;
  return Predictor(plain, std::nullopt).speechFrames(rows);
}

std::vector<float> projection(const Parameters& parameters, const std::vector<float>& speakerTransform) {
  const int frameFeatures = parameters.frameFeatures;
  if (frameFeatures * kFramesPerRow != kDims) throw std::invalid_argument("frameFeatures × 8 must be 512");
  const auto dims = static_cast<size_t>(parameters.speakerFeatureEnd - parameters.speakerFeatureBegin);
  if (!speakerTransform.empty() && speakerTransform.size() != dims * dims) {
    throw std::invalid_argument("the speaker transform must be square over the speaker features");
  }
  // [feature][band] for the frames that carry cepstra and for those that carry bands.
  std::vector<double> cepstralWeights(static_cast<size_t>(frameFeatures) * kBands, 0.0);
  std::vector<double> bandWeights(static_cast<size_t>(frameFeatures) * kBands, 0.0);
  int cepstral = 1;
  for (int k = 0; k < frameFeatures; ++k) {
    double* row = &cepstralWeights[static_cast<size_t>(k * kBands)];
    if (k == parameters.energyFeature) {
      const int count = parameters.energyBandEnd - parameters.energyBandBegin;
      for (int b = parameters.energyBandBegin; b < parameters.energyBandEnd; ++b) {
        row[b] = 1.0 / count;
        bandWeights[static_cast<size_t>(k * kBands + b)] = 1.0 / count;
      }
    } else {
      const double lifter = std::pow(cepstral, static_cast<double>(parameters.cepstralLifter));
      for (int b = 0; b < kBands; ++b) {
        row[b] = lifter * std::sqrt(2.0 / kBands) * std::cos(M_PI * cepstral * (b + 0.5) / kBands);
      }
      ++cepstral;
    }
  }
  if (!speakerTransform.empty()) {
    // Speaker feature i becomes sum_j T[i][j] · feature j: still linear in the bands.
    const auto begin = static_cast<size_t>(parameters.speakerFeatureBegin);
    const std::vector<double> base(cepstralWeights.begin() + static_cast<long>(begin * kBands),
                                   cepstralWeights.begin() + static_cast<long>((begin + dims) * kBands));
    for (size_t i = 0; i < dims; ++i) {
      for (int b = 0; b < kBands; ++b) {
        double value = 0;
        for (size_t j = 0; j < dims; ++j) value += speakerTransform[i * dims + j] * base[j * kBands + static_cast<size_t>(b)];
        cepstralWeights[(begin + i) * kBands + static_cast<size_t>(b)] = value;
      }
    }
  }
  for (int band = 0; band < parameters.bandFeatures; ++band) {
    bandWeights[static_cast<size_t>((parameters.energyFeature + 1 + band) * kBands + band)] = 1.0;
  }
  std::vector<float> out(static_cast<size_t>(kStacked) * kDims, 0.0f);
  for (int frame = 0; frame < kFramesPerRow; ++frame) {
    const auto& weights = parameters.bandFeatures > 0 && frame % 2 == 1 ? bandWeights : cepstralWeights;
    for (int b = 0; b < kBands; ++b) {
      const size_t in = static_cast<size_t>(frame * kBands + b);
      for (int k = 0; k < frameFeatures; ++k) {
        out[in * kDims + static_cast<size_t>(frame * frameFeatures + k)] =
            static_cast<float>(weights[static_cast<size_t>(k * kBands + b)]);
      }
    }
  }
  return out;
}

std::vector<float> silenceEmbedding(const Parameters& parameters) {
  std::vector<float> out(kDims, 0.0f);
  for (int frame = 0; frame < kFramesPerRow; ++frame) {
    out[static_cast<size_t>(frame * parameters.frameFeatures + parameters.energyFeature)] = parameters.silenceMarker;
  }
  return out;
}

void writeDirectory(const std::filesystem::path& directory, const std::string& modelFileName,
                    const Parameters& parameters, const std::vector<float>& speakerTransform,
                    const SoundClasses* classes) {
  const auto modelPath = directory / modelFileName;
  std::filesystem::create_directories(modelPath);
  const nlohmann::json manifest = {{"runtime", runtimeName}, {"parameters", parameters.toJson()}};
  {
    std::ofstream out(modelPath / ModelRuntimes::manifestFileName, std::ios::trunc);
    out << manifest.dump(2) << "\n";
    if (!out) throw std::runtime_error("could not write the manifest in " + modelPath.string());
  }
  if (parameters.soundClasses > 0) {
    if (!classes || classes->count != parameters.soundClasses || classes->features != parameters.classFeatures ||
        classes->dims != parameters.speakerFeatureEnd - parameters.speakerFeatureBegin) {
      throw std::invalid_argument("the sound classes do not match the parameters");
    }
    classes->write(modelPath / SoundClasses::fileName);
  }
  const auto weights = projection(parameters, speakerTransform);
  writeFloats(directory / "learnable_sil_emb.bin", silenceEmbedding(parameters));
  writeFloats(directory / "pre_encode_proj_t.bin", weights);
}

}  // namespace tarvic3::ReferenceModel
