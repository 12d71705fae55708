/*
 * Builds what the library tests run on: scratch directories that remove themselves, a TestModel
 * runtime loaded from a JSON manifest alone and wrapped in Tarvic3Models with a silence embedding
 * of -1, and a model that records what runSplit packs. CapturingModel writes fixed probabilities
 * into the backings the caller offers, so tests can compare both the inputs it saw and the outputs
 * that come back.
 */
#pragma once
// Shared pieces of the library tests: temporary directories, model bundles on
// the deterministic test model, and a model that records its inputs.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "tarvic3/TestModel.h"
#include "tarvic3/Tarvic3Models.h"

namespace tarvic3::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    // Two random_device draws make it unlikely that the name matches a directory from another test
    // run under the same temp path.
    path_ = std::filesystem::temp_directory_path() / ("tarvic3-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::shared_ptr<Model> testModel(nlohmann::json manifest = nlohmann::json::object()) {
  // This key is set after the caller's entries, so any runtime the caller gave is overwritten. The
  // model is loaded from an empty path, with the manifest alone.
  manifest["runtime"] = TestModel::runtimeName;
  return TestModel::makeRuntime()->load({}, manifest, ComputeUnits::all);
}

inline Tarvic3Models testModels(const Tarvic3Config& config, std::vector<float> projection,
                                nlohmann::json manifest = nlohmann::json::object()) {
  return Tarvic3Models(config, testModel(std::move(manifest)), std::vector<float>(Tarvic3Config::preEncoderDims, -1.0f),
                       std::move(projection));
}

// Remembers the inputs of every call and answers with fixed float32 outputs.
class CapturingModel : public Model {
 public:
  struct Call {
    std::vector<float> packed, attnBias, outputMask;
  };
  std::vector<Call> calls;
  bool returnHighRes = true;

  FeatureMap predict(const FeatureMap& inputs, const PredictionOptions& options) override {
    calls.push_back({Tarvic3Models::floats(*inputs.at("packed")), Tarvic3Models::floats(*inputs.at("attn_bias")),
                     Tarvic3Models::floats(*inputs.at("output_mask"))});
    FeatureMap out;
    // at() requires the caller to offer a speaker_preds backing. The outputs are written into the
    // offered backings, not into new arrays.
    auto preds = options.outputBackings.at("speaker_preds");
    for (long i = 0; i < preds->count(); ++i) preds->set(i, 0.25);
    out["speaker_preds"] = preds;
    // With returnHighRes false, the 10 ms backing is left untouched and its key is absent from the
    // result, so tests can see how a caller handles a missing output.
    if (returnHighRes) {
      auto hires = options.outputBackings.at("speaker_preds_10ms");
      for (long i = 0; i < hires->count(); ++i) hires->set(i, 0.75);
      out["speaker_preds_10ms"] = hires;
    }
    return out;
  }
};

inline void writeBytes(const std::filesystem::path& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The file holds zero bytes of exactly the requested length, which is enough to test the
  // loaders' size checks.
  std::string zeros(bytes, '\0');
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

}  // namespace tarvic3::testing
