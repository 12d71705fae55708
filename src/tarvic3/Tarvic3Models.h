#pragma once
// The loaded model bundle of one diarizer: the model, its two side tensors and
// the preallocated input and output arrays that every invocation reuses.
// Copies share all of it, so invocations on copies must not overlap either.
#include <filesystem>
#include <memory>
#include <vector>

#include "tarvic3/ModelRuntime.h"
#include "tarvic3/Tarvic3Types.h"

namespace tarvic3 {

class Tarvic3Models {
 public:
  struct Output {
    std::vector<float> predictions;         // packedFrames × numSpeakers
    std::vector<float> highResPredictions;  // packedFrames × upsampleFactor × numSpeakers
    std::vector<float> chunkEmbeddings;     // chunkEncFrames × preEncoderDims
    int chunkLength = 0;                    // valid encoder frames of the chunk
  };

  static constexpr int stackedMelWidth = 1024;  // 8 frames × 128 bands per projected row
  static constexpr float paddingBias = -30000.0f;

  // Loads `directory`: the model directory config.modelFileName and the side
  // files "learnable_sil_emb.bin" and "pre_encode_proj_t.bin". Throws
  // Tarvic3Error (missing model, bad side file) or ModelError (the runtime's own).
  static Tarvic3Models load(const Tarvic3Config& config, const std::filesystem::path& directory,
                            ComputeUnits computeUnits);

  Tarvic3Models(const Tarvic3Config& config, std::shared_ptr<Model> model, std::vector<float> silenceEmbedding,
                std::vector<float> preEncodeProjection);

  // Projects and packs one chunk (chunkMelFrames × melFeatures, frame-major),
  // runs the model and reads both outputs back. The state is only read.
  Output runSplit(const std::vector<float>& chunk, int chunkLength, const Tarvic3StreamingState& state,
                  const Tarvic3Config& config) const;

  // Dense row-major floats of any array the model may return.
  static std::vector<float> floats(const MultiArray& array);

  const std::vector<float>& silenceEmbedding() const { return bundle_->silenceEmbedding; }
  const std::vector<float>& preEncodeProjection() const { return bundle_->preEncodeProjection; }
  const MultiArray& packedArray() const { return *bundle_->packedArray; }
  const MultiArray& attnBiasArray() const { return *bundle_->attnBiasArray; }
  const MultiArray& outputMaskArray() const { return *bundle_->outputMaskArray; }
  const MultiArray& predsBacking() const { return *bundle_->predsBacking; }
  const MultiArray& hiresBacking() const { return *bundle_->hiresBacking; }

 private:
  struct Bundle {
    std::shared_ptr<Model> model;
    std::vector<float> silenceEmbedding;
    std::vector<float> preEncodeProjection;
    std::shared_ptr<MultiArray> packedArray;
    std::shared_ptr<MultiArray> attnBiasArray;
    std::shared_ptr<MultiArray> outputMaskArray;
    std::shared_ptr<MultiArray> predsBacking;
    std::shared_ptr<MultiArray> hiresBacking;
    PredictionOptions predictionOptions;
  };
  std::shared_ptr<Bundle> bundle_;
};

}  // namespace tarvic3
