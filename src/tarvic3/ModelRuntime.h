#pragma once
// The seam between the diarizer and whatever runs its neural model.
//
// A compiled model is a directory; the file "model.json" inside it names the
// runtime that executes it ({"runtime": "<name>", …}), and ModelRuntimes
// picks that runtime. Every runtime honours one contract: inputs "packed"
// [1, P, 512], "attn_bias" [1, 1, 1, P] and "output_mask" [1, P, 1] (float32);
// outputs "speaker_preds" [1, P, 8] and "speaker_preds_10ms" [1, 8·P, 8]
// (float16 or float32), probabilities in [0, 1].
//
// Failures of a runtime (a model that cannot be loaded, a prediction that
// fails) are thrown as ModelError carrying the runtime's own description.
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarvic3 {

enum class ComputeUnits { cpuOnly = 0, cpuAndGpu = 1, all = 2, cpuAndNeuralEngine = 3 };

enum class MultiArrayDataType : int { float16 = 65552, float32 = 65568, float64 = 65600, int32 = 131104 };

class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A dense or strided n-dimensional array of one element type. Strides are in
// elements. Copies of the shared_ptr handles share the storage.
class MultiArray {
 public:
  // Contiguous row-major, zero-filled.
  MultiArray(std::vector<long> shape, MultiArrayDataType dataType);
  // Explicit strides; the storage covers the largest reachable offset.
  MultiArray(std::vector<long> shape, std::vector<long> strides, MultiArrayDataType dataType);

  const std::vector<long>& shape() const { return shape_; }
  const std::vector<long>& strides() const { return strides_; }
  MultiArrayDataType dataType() const { return dataType_; }
  long count() const;
  void* data() { return storage_.data(); }
  const void* data() const { return storage_.data(); }

  // Element by row-major linear index over the shape, honouring the strides.
  double at(long linearIndex) const;
  void set(long linearIndex, double value);

 private:
  long offsetOf(long linearIndex) const;
  std::vector<long> shape_;
  std::vector<long> strides_;
  MultiArrayDataType dataType_;
  std::vector<unsigned char> storage_;
};

using FeatureMap = std::map<std::string, std::shared_ptr<MultiArray>>;

struct PredictionOptions {
  // Preallocated arrays the model should write its outputs into, by name.
  FeatureMap outputBackings;
};

class Model {
 public:
  virtual ~Model() = default;
  // One prediction. Returns the outputs the model produced: a backing array
  // it wrote into, an array of its own, or nothing for an output it lacks.
  // Calls on one model must not overlap. Throws ModelError.
  virtual FeatureMap predict(const FeatureMap& inputs, const PredictionOptions& options) = 0;
};

class ModelRuntime {
 public:
  virtual ~ModelRuntime() = default;
  virtual std::string name() const = 0;
  // Loads the model directory `modelPath` whose manifest is `manifest`.
  // Throws ModelError.
  virtual std::shared_ptr<Model> load(const std::filesystem::path& modelPath, const nlohmann::json& manifest,
                                      ComputeUnits computeUnits) const = 0;
};

namespace ModelRuntimes {

inline constexpr const char* manifestFileName = "model.json";

// The runtime named by the model directory's manifest loads it.
// Throws ModelError for a missing or unreadable manifest or an unknown runtime.
std::shared_ptr<Model> load(const std::filesystem::path& modelPath, ComputeUnits computeUnits);

}  // namespace ModelRuntimes
}  // namespace tarvic3
