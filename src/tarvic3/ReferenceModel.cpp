#include "tarvic3/ReferenceModel.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "tarvic3/Tarvic3Models.h"
#include "tarvic3/Tarvic3Types.h"

namespace tarvic3::ReferenceModel {
namespace {

constexpr int kSpeakers = Tarvic3Config::numSpeakers;
constexpr int kFramesPerRow = Tarvic3Config::subsamplingFactor;
constexpr int kDims = Tarvic3Config::preEncoderDims;
constexpr int kBands = Tarvic3Config::melFeatures;
constexpr int kStacked = Tarvic3Models::stackedMelWidth;
// ln(2^-24): what an all-zero frame gives in every band.
constexpr float kLogFloor = -16.635532f;

template <typename T>
T required(const nlohmann::json& parameters, const char* key) {
  const auto it = parameters.find(key);
  if (it == parameters.end()) throw ModelError(std::string("reference model: parameter \"") + key + "\" is missing");
  try {
    return it->get<T>();
  } catch (const nlohmann::json::exception&) {
    throw ModelError(std::string("reference model: parameter \"") + key + "\" has the wrong type");
  }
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

// Arrival-order clustering of voice vectors; returns a column per row (−1 for none).
class Clustering {
 public:
  Clustering(const Parameters& parameters, const std::vector<std::vector<float>>& vectors,
             const std::vector<char>& isSpeech)
      : p_(parameters), vectors_(vectors), isSpeech_(isSpeech), assignment_(vectors.size(), -1) {}

  std::vector<int> columns() {
    leaderPass();
    for (int iteration = 0; iteration < p_.refineIterations; ++iteration) {
      recomputeCentroids();
      dissolveSmallClusters();
      mergeCloseClusters();
      reassign();
    }
    recomputeCentroids();
    return columnsByFirstRow();
  }

 private:
  struct Cluster {
    std::vector<double> sum;
    std::vector<float> centroid;
    int count = 0;
    bool alive = true;
  };

  double distance(const std::vector<float>& a, const std::vector<float>& b) const {
    double total = 0;
    for (size_t k = 0; k < a.size(); ++k) {
      const double d = static_cast<double>(a[k]) - b[k];
      total += d * d;
    }
    return std::sqrt(total);
  }

  int nearest(const std::vector<float>& v, double& best) const {
    int index = -1;
    best = std::numeric_limits<double>::infinity();
    for (size_t c = 0; c < clusters_.size(); ++c) {
      if (!clusters_[c].alive || clusters_[c].count == 0) continue;
      const double d = distance(v, clusters_[c].centroid);
      if (d < best) best = d, index = static_cast<int>(c);
    }
    return index;
  }

  void add(Cluster& cluster, const std::vector<float>& v) {
    if (cluster.sum.empty()) cluster.sum.assign(v.size(), 0.0);
    for (size_t k = 0; k < v.size(); ++k) cluster.sum[k] += v[k];
    ++cluster.count;
    cluster.centroid.resize(v.size());
    for (size_t k = 0; k < v.size(); ++k) cluster.centroid[k] = static_cast<float>(cluster.sum[k] / cluster.count);
  }

  void leaderPass() {
    for (size_t r = 0; r < vectors_.size(); ++r) {
      if (!isSpeech_[r]) continue;
      double best = 0;
      int c = nearest(vectors_[r], best);
      if (c < 0 || (best > p_.newSpeakerDistance && clusters_.size() < static_cast<size_t>(kSpeakers))) {
        clusters_.emplace_back();
        c = static_cast<int>(clusters_.size()) - 1;
      }
      add(clusters_[static_cast<size_t>(c)], vectors_[r]);
      assignment_[r] = c;
    }
  }

  void recomputeCentroids() {
    for (auto& cluster : clusters_) {
      cluster.sum.clear();
      cluster.count = 0;
    }
    for (size_t r = 0; r < vectors_.size(); ++r) {
      if (assignment_[r] >= 0) add(clusters_[static_cast<size_t>(assignment_[r])], vectors_[r]);
    }
    for (auto& cluster : clusters_) {
      if (cluster.count == 0) cluster.alive = false;
    }
  }

  // A handful of rows is a cough or a glitch, not a voice; while no cluster
  // is big enough, the largest one stands for all the speech there is.
  void dissolveSmallClusters() {
    int largest = -1;
    bool anyBig = false;
    for (size_t c = 0; c < clusters_.size(); ++c) {
      if (!clusters_[c].alive) continue;
      if (clusters_[c].count >= p_.minClusterRows) anyBig = true;
      if (largest < 0 || clusters_[c].count > clusters_[static_cast<size_t>(largest)].count) largest = static_cast<int>(c);
    }
    for (size_t c = 0; c < clusters_.size(); ++c) {
      if (!clusters_[c].alive) continue;
      const bool keep = anyBig ? clusters_[c].count >= p_.minClusterRows : static_cast<int>(c) == largest;
      if (!keep) clusters_[c].alive = false;
    }
  }

  void mergeCloseClusters() {
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t a = 0; a < clusters_.size() && !merged; ++a) {
        if (!clusters_[a].alive) continue;
        for (size_t b = a + 1; b < clusters_.size() && !merged; ++b) {
          if (!clusters_[b].alive) continue;
          if (distance(clusters_[a].centroid, clusters_[b].centroid) >= p_.mergeDistance) continue;
          // The older cluster absorbs the younger one.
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

  void reassign() {
    for (size_t r = 0; r < vectors_.size(); ++r) {
      if (!isSpeech_[r]) continue;
      double best = 0;
      assignment_[r] = nearest(vectors_[r], best);
    }
  }

  std::vector<int> columnsByFirstRow() {
    std::vector<int> columnOf(clusters_.size(), -1);
    int next = 0;
    std::vector<int> out(vectors_.size(), -1);
    for (size_t r = 0; r < vectors_.size(); ++r) {
      const int c = assignment_[r];
      if (c < 0) continue;
      if (columnOf[static_cast<size_t>(c)] < 0 && next < kSpeakers) columnOf[static_cast<size_t>(c)] = next++;
      out[r] = columnOf[static_cast<size_t>(c)];
    }
    return out;
  }

  const Parameters& p_;
  const std::vector<std::vector<float>>& vectors_;
  const std::vector<char>& isSpeech_;
  std::vector<int> assignment_;
  std::vector<Cluster> clusters_;
};

class Predictor : public Model {
 public:
  explicit Predictor(Parameters parameters) : p_(parameters) {}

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
  // Column of every valid row; speech frames in rows that are not speech rows
  // take the column of the nearest earlier speech row (else the next one).
  std::vector<int> diarize(const std::vector<float>& packed, const std::vector<long>& valid) {
    const size_t n = valid.size();
    const int width = p_.frameFeatures;
    auto feature = [&](size_t i, int frame, int k) {
      return packed[static_cast<size_t>(valid[i]) * kDims + static_cast<size_t>(frame * width + k)];
    };

    frameSpeech_.assign(n * kFramesPerRow, 0);
    for (size_t i = 0; i < n; ++i) {
      for (int f = 0; f < kFramesPerRow; ++f) {
        // The zero tail of a short final window projects to exactly zero: not sound.
        bool padding = true;
        for (int k = 0; k < width && padding; ++k) padding = feature(i, f, k) == 0.0f;
        frameSpeech_[i * kFramesPerRow + static_cast<size_t>(f)] = !padding && feature(i, f, p_.energyFeature) > p_.speechThreshold;
      }
    }
    smoothSpeech(frameSpeech_, p_.gapFillFrames, p_.minSpeechFrames);

    const int dims = p_.speakerFeatureEnd - p_.speakerFeatureBegin;
    rowSpeech_.assign(n, 0);
    std::vector<std::vector<float>> voice(n, std::vector<float>(static_cast<size_t>(dims), 0.0f));
    for (size_t i = 0; i < n; ++i) {
      int count = 0;
      for (int f = 0; f < kFramesPerRow; ++f) {
        if (!frameSpeech_[i * kFramesPerRow + static_cast<size_t>(f)]) continue;
        ++count;
        for (int k = 0; k < dims; ++k) voice[i][static_cast<size_t>(k)] += feature(i, f, p_.speakerFeatureBegin + k);
      }
      rowSpeech_[i] = count >= p_.speechFramesPerRow;
      if (count > 0) {
        for (auto& value : voice[i]) value /= static_cast<float>(count);
      }
    }

    // Average each speech row with its neighbours in the same run of speech rows.
    std::vector<std::vector<float>> smoothed(n, std::vector<float>(static_cast<size_t>(dims), 0.0f));
    for (size_t i = 0; i < n; ++i) {
      if (!rowSpeech_[i]) continue;
      size_t first = i, last = i;
      while (first > 0 && i - first < static_cast<size_t>(p_.contextRows) && rowSpeech_[first - 1]) --first;
      while (last + 1 < n && last - i < static_cast<size_t>(p_.contextRows) && rowSpeech_[last + 1]) ++last;
      for (size_t j = first; j <= last; ++j) {
        for (int k = 0; k < dims; ++k) smoothed[i][static_cast<size_t>(k)] += voice[j][static_cast<size_t>(k)];
      }
      for (auto& value : smoothed[i]) value /= static_cast<float>(last - first + 1);
    }

    auto columns = Clustering(p_, smoothed, rowSpeech_).columns();
    int previous = -1;
    for (size_t i = 0; i < n; ++i) {
      if (columns[i] >= 0) previous = columns[i];
      else columns[i] = previous;
    }
    int following = -1;
    for (size_t i = n; i-- > 0;) {
      if (rowSpeech_[i] && columns[i] >= 0) following = columns[i];
      if (columns[i] < 0) columns[i] = following;
    }
    return columns;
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
  std::vector<char> frameSpeech_;
  std::vector<char> rowSpeech_;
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
    return std::make_shared<Predictor>(Parameters::fromJson(*parameters));
  }
};

void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace

Parameters Parameters::fromJson(const nlohmann::json& json) {
  Parameters p;
  p.frameFeatures = required<int>(json, "frame_features");
  p.energyFeature = required<int>(json, "energy_feature");
  const auto energyBands = required<std::vector<int>>(json, "energy_bands");
  check(energyBands.size() == 2, "\"energy_bands\" must be [first, end)");
  p.energyBandBegin = energyBands[0];
  p.energyBandEnd = energyBands[1];
  const auto speakerFeatures = required<std::vector<int>>(json, "speaker_features");
  check(speakerFeatures.size() == 2, "\"speaker_features\" must be [first, end)");
  p.cepstralLifter = required<float>(json, "cepstral_lifter");
  p.speakerFeatureBegin = speakerFeatures[0];
  p.speakerFeatureEnd = speakerFeatures[1];
  p.speechThreshold = required<float>(json, "speech_threshold");
  p.gapFillFrames = required<int>(json, "gap_fill_frames");
  p.minSpeechFrames = required<int>(json, "min_speech_frames");
  p.speechFramesPerRow = required<int>(json, "speech_frames_per_row");
  p.contextRows = required<int>(json, "context_rows");
  p.newSpeakerDistance = required<float>(json, "new_speaker_distance");
  p.mergeDistance = required<float>(json, "merge_distance");
  p.minClusterRows = required<int>(json, "min_cluster_rows");
  p.refineIterations = required<int>(json, "refine_iterations");
  p.activeProbability = required<float>(json, "active_probability");
  p.inactiveProbability = required<float>(json, "inactive_probability");

  check(p.frameFeatures * kFramesPerRow == kDims, "\"frame_features\" × 8 must be 512");
  check(p.energyFeature >= 0 && p.energyFeature < p.frameFeatures, "\"energy_feature\" is out of range");
  check(p.energyBandBegin >= 0 && p.energyBandBegin < p.energyBandEnd && p.energyBandEnd <= kBands,
        "\"energy_bands\" is out of range");
  check(p.speakerFeatureBegin >= 0 && p.speakerFeatureBegin < p.speakerFeatureEnd &&
            p.speakerFeatureEnd <= p.frameFeatures,
        "\"speaker_features\" is out of range");
  check(p.speechFramesPerRow >= 1 && p.speechFramesPerRow <= kFramesPerRow, "\"speech_frames_per_row\" must be 1 … 8");
  check(p.gapFillFrames >= 0 && p.minSpeechFrames >= 0 && p.contextRows >= 0 && p.minClusterRows >= 0 &&
            p.refineIterations >= 0,
        "counts must not be negative");
  check(p.activeProbability > 0.5f && p.activeProbability <= 1.0f, "\"active_probability\" must be in (0.5, 1]");
  check(p.inactiveProbability >= 0.0f && p.inactiveProbability < 0.5f, "\"inactive_probability\" must be in [0, 0.5)");
  return p;
}

nlohmann::json Parameters::toJson() const {
  return {{"frame_features", frameFeatures},
          {"energy_feature", energyFeature},
          {"energy_bands", {energyBandBegin, energyBandEnd}},
          {"cepstral_lifter", cepstralLifter},
          {"speaker_features", {speakerFeatureBegin, speakerFeatureEnd}},
          {"speech_threshold", speechThreshold},
          {"gap_fill_frames", gapFillFrames},
          {"min_speech_frames", minSpeechFrames},
          {"speech_frames_per_row", speechFramesPerRow},
          {"context_rows", contextRows},
          {"new_speaker_distance", newSpeakerDistance},
          {"merge_distance", mergeDistance},
          {"min_cluster_rows", minClusterRows},
          {"refine_iterations", refineIterations},
          {"active_probability", activeProbability},
          {"inactive_probability", inactiveProbability}};
}

std::shared_ptr<ModelRuntime> makeRuntime() { return std::make_shared<Runtime>(); }

std::vector<float> projection(const Parameters& parameters) {
  const int frameFeatures = parameters.frameFeatures;
  if (frameFeatures * kFramesPerRow != kDims) throw std::invalid_argument("frameFeatures × 8 must be 512");
  std::vector<double> weights(static_cast<size_t>(frameFeatures) * kBands, 0.0);
  int cepstral = 1;
  for (int k = 0; k < frameFeatures; ++k) {
    double* row = &weights[static_cast<size_t>(k * kBands)];
    if (k == parameters.energyFeature) {
      const int count = parameters.energyBandEnd - parameters.energyBandBegin;
      for (int b = parameters.energyBandBegin; b < parameters.energyBandEnd; ++b) row[b] = 1.0 / count;
    } else {
      const double lifter = std::pow(cepstral, static_cast<double>(parameters.cepstralLifter));
      for (int b = 0; b < kBands; ++b) {
        row[b] = lifter * std::sqrt(2.0 / kBands) * std::cos(M_PI * cepstral * (b + 0.5) / kBands);
      }
      ++cepstral;
    }
  }
  std::vector<float> out(static_cast<size_t>(kStacked) * kDims, 0.0f);
  for (int frame = 0; frame < kFramesPerRow; ++frame) {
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

std::vector<float> silenceEmbedding(const std::vector<float>& projection) {
  std::vector<double> sum(kDims, 0.0);
  for (size_t in = 0; in < static_cast<size_t>(kStacked); ++in) {
    for (size_t d = 0; d < kDims; ++d) sum[d] += static_cast<double>(kLogFloor) * projection[in * kDims + d];
  }
  std::vector<float> out(kDims);
  for (size_t d = 0; d < kDims; ++d) out[d] = static_cast<float>(sum[d]);
  return out;
}

void writeDirectory(const std::filesystem::path& directory, const std::string& modelFileName,
                    const Parameters& parameters) {
  const auto modelPath = directory / modelFileName;
  std::filesystem::create_directories(modelPath);
  const nlohmann::json manifest = {{"runtime", runtimeName}, {"parameters", parameters.toJson()}};
  {
    std::ofstream out(modelPath / ModelRuntimes::manifestFileName, std::ios::trunc);
    out << manifest.dump(2) << "\n";
    if (!out) throw std::runtime_error("could not write the manifest in " + modelPath.string());
  }
  const auto weights = projection(parameters);
  writeFloats(directory / "learnable_sil_emb.bin", silenceEmbedding(weights));
  writeFloats(directory / "pre_encode_proj_t.bin", weights);
}

}  // namespace tarvic3::ReferenceModel
