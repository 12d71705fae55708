/*
 * Implements the deterministic test runtime and the files it reads. Runtime::load turns manifest
 * values into Options and returns a Predictor. Each predict checks the three inputs and computes
 * one probability per valid row and speaker from the first eight packed columns. It writes them to
 * speaker_preds and, when enabled, eight times over to speaker_preds_10ms. Each Predictor counts
 * its own calls, so failAtCall applies per loaded model. toneProjection and writeDirectory supply
 * the projection and silence embedding that make those columns follow mel tones.
 */
#include "tarvic3/TestModel.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tarvic3/AudioMel.h"

namespace tarvic3::TestModel {
namespace {

constexpr int kSpeakers = 8;
constexpr int kUpsample = 8;
constexpr int kDims = 512;
constexpr int kStackedMel = 1024;

// Throws ModelError when the input is absent, null, not exactly `shape` or not float32; otherwise
// returns the array still held by the map.
const MultiArray& requireInput(const FeatureMap& inputs, const std::string& name, const std::vector<long>& shape) {
  const auto it = inputs.find(name);
  if (it == inputs.end() || !it->second) throw ModelError("test model: input \"" + name + "\" is missing");
  if (it->second->shape() != shape || it->second->dataType() != MultiArrayDataType::float32) {
    throw ModelError("test model: input \"" + name + "\" has the wrong shape or type");
  }
  return *it->second;
}

class Predictor : public Model {
 public:
  explicit Predictor(Options options) : options_(std::move(options)) {}

  FeatureMap predict(const FeatureMap& inputs, const PredictionOptions& predictionOptions) override {
    ++calls_;
    // calls_ is incremented first, so failAtCall 1 fails the first prediction and 0 never fails;
    // calls after the failing one succeed again.
    if (options_.failAtCall > 0 && calls_ == options_.failAtCall) {
      throw ModelError("test model: prediction " + std::to_string(calls_) + " failed as configured");
    }
    const auto packedIt = inputs.find("packed");
    // The rank is checked first so reading shape()[1] stays in bounds; requireInput then checks
    // the whole shape.
    if (packedIt == inputs.end() || !packedIt->second || packedIt->second->shape().size() != 3) {
      throw ModelError("test model: input \"packed\" is missing");
    }
    const long rows = packedIt->second->shape()[1];
    const auto& packed = requireInput(inputs, "packed", {1, rows, kDims});
    const auto& bias = requireInput(inputs, "attn_bias", {1, 1, 1, rows});
    const auto& mask = requireInput(inputs, "output_mask", {1, rows, 1});

    std::vector<float> p(static_cast<size_t>(rows) * kSpeakers, 0.0f);
    for (long r = 0; r < rows; ++r) {
      // Invalid rows stay 0 and only columns 0–7 of the 512 are read; e.g. packed 0.3 gives 0.8
      // and −1 clamps to 0.
      if (mask.at(r) != 1.0 || bias.at(r) != 0.0) continue;
      for (int s = 0; s < kSpeakers; ++s) {
        const float x = 0.5f + static_cast<float>(packed.at(r * kDims + s));
        p[static_cast<size_t>(r * kSpeakers + s)] = std::clamp(x, 0.0f, 1.0f);
      }
    }

    FeatureMap outputs;
    outputs["speaker_preds"] = produce(predictionOptions, "speaker_preds", {1, rows, kSpeakers}, p, 1);
    if (options_.highRes) {
      outputs["speaker_preds_10ms"] =
          produce(predictionOptions, "speaker_preds_10ms", {1, rows * kUpsample, kSpeakers}, p, kUpsample);
    }
    return outputs;
  }

 private:
  std::shared_ptr<MultiArray> produce(const PredictionOptions& predictionOptions, const std::string& name,
                                      const std::vector<long>& shape, const std::vector<float>& p, int repeat) {
    std::shared_ptr<MultiArray> out;
    const auto backing = predictionOptions.outputBackings.find(name);
    // A caller's backing is used only in "backings" mode; in "float32" mode, or without a backing
    // for this name, a new float32 array is returned.
    if (options_.outputs == "backings" && backing != predictionOptions.outputBackings.end()) {
      if (backing->second->shape() != shape) throw ModelError("test model: backing \"" + name + "\" has the wrong shape");
      out = backing->second;
    } else {
      out = std::make_shared<MultiArray>(shape, MultiArrayDataType::float32);
    }
    const long rows = shape[1];
    for (long row = 0; row < rows; ++row) {
      for (int s = 0; s < kSpeakers; ++s) {
        // row / repeat maps output rows to p rows: with repeat 8, rows 0–7 take row 0 and row 9
        // takes row 1.
        out->set(row * kSpeakers + s, p[static_cast<size_t>((row / repeat) * kSpeakers + s)]);
      }
    }
    return out;
  }

  Options options_;
  int calls_ = 0;
};

class Runtime : public ModelRuntime {
 public:
  std::string name() const override { return runtimeName; }

  std::shared_ptr<Model> load(const std::filesystem::path& modelPath, const nlohmann::json& manifest,
                              ComputeUnits) const override {
    Options options;
    try {
      // Missing keys keep the Options defaults; value() throws a json exception for a key of the
      // wrong type, reported as ModelError.
      options.outputs = manifest.value("outputs", options.outputs);
      options.highRes = manifest.value("high_res", options.highRes);
      options.failAtCall = manifest.value("fail_at_call", options.failAtCall);
    } catch (const nlohmann::json::exception&) {
      throw ModelError("test model " + modelPath.string() + ": manifest values have the wrong types");
    }
    if (options.outputs != "backings" && options.outputs != "float32") {
      throw ModelError("test model " + modelPath.string() + ": unknown \"outputs\" value \"" + options.outputs + "\"");
    }
    return std::make_shared<Predictor>(options);
  }
};

void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Raw floats in the machine's byte order; the stream state after the write reports a failed open
  // or write.
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace

std::shared_ptr<ModelRuntime> makeRuntime() { return std::make_shared<Runtime>(); }

// Speaker 0 is 400 Hz and each next speaker 500 Hz higher, up to 3900 Hz for speaker 7.
float toneHz(int speaker) { return 400.0f + 500.0f * static_cast<float>(speaker); }

int toneBand(int speaker) {
  const float mel = AudioMelSpectrogram::hzToMel(toneHz(speaker));
  const float melMax = AudioMelSpectrogram::hzToMel(8000.0f);
  // Band m is centred on mel (m + 1) × melMax / 129.
  const int band = static_cast<int>(std::lround(mel * 129.0f / melMax)) - 1;
  return std::clamp(band, 0, 127);
}

std::vector<float> toneProjection() {
  std::vector<float> projection(static_cast<size_t>(kStackedMel) * kDims, 0.0f);
  for (int s = 0; s < kSpeakers; ++s) {
    for (int frame = 0; frame < 8; ++frame) {
      // Rows are 8 stacked frames of 128 bands. Each speaker column gets 0.0125 at its band in
      // every frame, so a band at 10 in all 8 frames sums to 1.0 and p clamps to 1, while −16.6
      // gives −1.66 and p is 0. Columns 8–511 stay zero.
      const size_t row = static_cast<size_t>(frame * 128 + toneBand(s));
      projection[row * kDims + static_cast<size_t>(s)] = 0.1f / 8.0f;
    }
  }
  return projection;
}

void writeDirectory(const std::filesystem::path& directory, const std::string& modelFileName, const Options& options) {
  const auto modelPath = directory / modelFileName;
  std::filesystem::create_directories(modelPath);
  nlohmann::json manifest = {{"runtime", runtimeName}, {"outputs", options.outputs}, {"high_res", options.highRes}};
  // Written only when positive, so load's default of 0 applies otherwise.
  if (options.failAtCall > 0) manifest["fail_at_call"] = options.failAtCall;
  {
    std::ofstream out(modelPath / ModelRuntimes::manifestFileName, std::ios::trunc);
    out << manifest.dump(2) << "\n";
    if (!out) throw std::runtime_error("could not write the manifest in " + modelPath.string());
  }
  // Both binaries go beside the model directory, not inside it; an embedding of −1 makes every p
  // clamp to 0.
  writeFloats(directory / "learnable_sil_emb.bin", std::vector<float>(kDims, -1.0f));
  writeFloats(directory / "pre_encode_proj_t.bin", toneProjection());
}

}  // namespace tarvic3::TestModel
