/*
 * Loads the model bundle and runs it on one chunk at a time. load checks for the model file and
 * reads two raw float32 side files. The constructor allocates fixed-shape input and output arrays
 * once and binds the two model outputs to preallocated backings. runSplit projects the stacked mel
 * rows to encoder width, packs the speaker cache, the FIFO and the chunk into one padded input
 * with a matching attention bias and output mask, runs the model, and turns both outputs into
 * dense floats through floats. Every copy shares the one Bundle, so these arrays always hold the
 * inputs of the latest invocation.
 */
#include "tarvic3/Tarvic3Models.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tarvic3/Blas.h"

namespace tarvic3 {
namespace {

// The whole file as floats when it holds exactly `expectedFloats` of them.
bool readFloatFile(const std::filesystem::path& path, size_t expectedFloats, std::vector<float>& values) {
  std::error_code error;
  // The error_code overloads make a missing or unreadable path return false instead of throwing.
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const auto size = std::filesystem::file_size(path, error);
  // The size is checked in bytes: 512 floats need exactly 2048 bytes. Any other size, longer or
  // shorter, is rejected before anything is read.
  if (error || size != expectedFloats * sizeof(float)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  values.assign(expectedFloats, 0.0f);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(size));
  // A short read returns false. In that case the vector holds the bytes read, followed by zeros.
  return in.gcount() == static_cast<std::streamsize>(size);
}

// Trailing slashes are dropped for the error message, so "/models/" prints as "/models". A lone
// "/" is kept.
std::string displayPath(const std::filesystem::path& directory) {
  std::string text = directory.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

Tarvic3Models Tarvic3Models::load(const Tarvic3Config& config, const std::filesystem::path& directory,
                                  ComputeUnits computeUnits) {
  const auto modelPath = directory / config.modelFileName;
  std::error_code error;
  // If the existence check itself fails, the model is also reported as not found.
  if (!std::filesystem::exists(modelPath, error)) {
    throw Tarvic3Error::modelLoadFailed(config.modelFileName + " not found in " + displayPath(directory));
  }
  auto model = ModelRuntimes::load(modelPath, computeUnits);

  const size_t dims = Tarvic3Config::preEncoderDims;
  std::vector<float> silence;
  if (!readFloatFile(directory / "learnable_sil_emb.bin", dims, silence)) {
    throw Tarvic3Error::modelLoadFailed("learnable_sil_emb.bin missing or not 512 floats");
  }
  std::vector<float> projection;
  // The projection is stackedMelWidth × preEncoderDims floats, which is the [1024,512] named in
  // the message.
  if (!readFloatFile(directory / "pre_encode_proj_t.bin", stackedMelWidth * dims, projection)) {
    throw Tarvic3Error::modelLoadFailed("pre_encode_proj_t.bin missing or not [1024,512] floats");
  }
  return Tarvic3Models(config, std::move(model), std::move(silence), std::move(projection));
}

Tarvic3Models::Tarvic3Models(const Tarvic3Config& config, std::shared_ptr<Model> model,
                             std::vector<float> silenceEmbedding, std::vector<float> preEncodeProjection)
    : bundle_(std::make_shared<Bundle>()) {
  const long packed = config.packedFrames();
  const long dims = Tarvic3Config::preEncoderDims;
  const long speakers = Tarvic3Config::numSpeakers;
  bundle_->model = std::move(model);
  bundle_->silenceEmbedding = std::move(silenceEmbedding);
  bundle_->preEncodeProjection = std::move(preEncodeProjection);
  // packedFrames rows hold the cache, FIFO and chunk together. All five arrays are created once
  // here and overwritten on every call.
  bundle_->packedArray = std::make_shared<MultiArray>(std::vector<long>{1, packed, dims}, MultiArrayDataType::float32);
  bundle_->attnBiasArray =
      std::make_shared<MultiArray>(std::vector<long>{1, 1, 1, packed}, MultiArrayDataType::float32);
  bundle_->outputMaskArray =
      std::make_shared<MultiArray>(std::vector<long>{1, packed, 1}, MultiArrayDataType::float32);
  // Both outputs are float16, so floats() later converts them element by element rather than by
  // memcpy.
  bundle_->predsBacking =
      std::make_shared<MultiArray>(std::vector<long>{1, packed, speakers}, MultiArrayDataType::float16);
  bundle_->hiresBacking = std::make_shared<MultiArray>(
      std::vector<long>{1, packed * Tarvic3Config::upsampleFactor, speakers}, MultiArrayDataType::float16);
  // These names must match the model's output names for the runtime to write into the backings.
  bundle_->predictionOptions.outputBackings = {{"speaker_preds", bundle_->predsBacking},
                                               {"speaker_preds_10ms", bundle_->hiresBacking}};
}

Tarvic3Models::Output Tarvic3Models::runSplit(const std::vector<float>& chunk, int chunkLength,
                                              const Tarvic3StreamingState& state, const Tarvic3Config& config) const {
  const int rows = config.chunkEncFrames();
  const int dims = Tarvic3Config::preEncoderDims;
  const int packedRows = config.packedFrames();
  // Only the first rows × stackedMelWidth values are used. A longer chunk is accepted, and a
  // shorter one throws before any shared array is touched.
  if (chunk.size() < static_cast<size_t>(rows) * stackedMelWidth) {
    throw std::invalid_argument("runSplit: the chunk holds fewer than chunkMelFrames × melFeatures values");
  }

  Output output;
  output.chunkEmbeddings.assign(static_cast<size_t>(rows) * dims, 0.0f);
  // Projects each row of 1024 stacked mel values onto preEncoderDims outputs through
  // preEncodeProjection, filling chunkEmbeddings row by row.
  Blas::sgemm(rows, dims, stackedMelWidth, chunk.data(), stackedMelWidth, bundle_->preEncodeProjection.data(), dims,
              output.chunkEmbeddings.data(), dims);
  const int b = Tarvic3Config::subsamplingFactor;
  // Mel frames are converted to encoder frames, rounding up. For example, 100 mel frames with b =
  // 8 give 13 encoder frames.
  output.chunkLength = (chunkLength + b - 1) / b;

  const int cacheRows = state.spkcacheLength;
  const int fifoRows = state.fifoLength;
  // chunkLength can exceed the rows actually projected, so it is capped.
  const int chunkRows = std::min(output.chunkLength, rows);
  const int valid = cacheRows + fifoRows + chunkRows;
  // Throws before the packed array is written, so a rejected call leaves the arrays as they were.
  if (valid > packedRows) throw std::invalid_argument("runSplit: the state and chunk exceed the packed rows");

  auto* packed = static_cast<float*>(bundle_->packedArray->data());
  const size_t width = static_cast<size_t>(dims);
  // The rows are laid out as cache, then FIFO, then chunk. The updater relies on this order when
  // it indexes the predictions. The tail is zeroed so rows left from an earlier, longer call do
  // not remain.
  std::copy_n(state.spkcache.data(), static_cast<size_t>(cacheRows) * width, packed);
  std::copy_n(state.fifo.data(), static_cast<size_t>(fifoRows) * width, packed + static_cast<size_t>(cacheRows) * width);
  std::copy_n(output.chunkEmbeddings.data(), static_cast<size_t>(chunkRows) * width,
              packed + static_cast<size_t>(cacheRows + fifoRows) * width);
  std::fill(packed + static_cast<size_t>(valid) * width, packed + static_cast<size_t>(packedRows) * width, 0.0f);

  auto* bias = static_cast<float*>(bundle_->attnBiasArray->data());
  auto* mask = static_cast<float*>(bundle_->outputMaskArray->data());
  // Valid rows get a zero bias, and padding rows get paddingBias so attention effectively ignores
  // them. The mask marks which output rows count.
  std::fill(bias, bias + valid, 0.0f);
  std::fill(bias + valid, bias + packedRows, paddingBias);
  std::fill(mask, mask + valid, 1.0f);
  std::fill(mask + valid, mask + packedRows, 0.0f);

  const FeatureMap inputs = {{"packed", bundle_->packedArray},
                             {"attn_bias", bundle_->attnBiasArray},
                             {"output_mask", bundle_->outputMaskArray}};
  const FeatureMap produced = bundle_->model->predict(inputs, bundle_->predictionOptions);

  // Uses the array the runtime returned under that name when it is present and non-null, and
  // otherwise the backing it was asked to write into.
  auto pick = [&](const char* name, const std::shared_ptr<MultiArray>& backing) {
    const auto it = produced.find(name);
    return it != produced.end() && it->second ? it->second : backing;
  };
  output.predictions = floats(*pick("speaker_preds", bundle_->predsBacking));
  output.highResPredictions = floats(*pick("speaker_preds_10ms", bundle_->hiresBacking));
  return output;
}

// Returns count floats in row-major order, or an empty vector when count is zero or negative.
std::vector<float> Tarvic3Models::floats(const MultiArray& array) {
  const long count = array.count();
  std::vector<float> out(static_cast<size_t>(std::max(count, 0L)));
  if (count <= 0) return out;
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  const size_t rank = shape.size();

  bool fast = false;
  long rows = 1, columns = count, rowStride = count;
  // Fast path, case one: the last stride is 1 and every dimension before the last two is 1. It
  // copies rows one by one, so padded rows are allowed. For example, shape [1, 80, 4] with row
  // stride 8 copies 80 runs of 4 floats taken 8 apart.
  if (rank > 0 && strides[rank - 1] == 1) {
    bool leadingOnes = rank >= 2;
    for (size_t i = 0; leadingOnes && i + 2 < rank; ++i) leadingOnes = shape[i] == 1;
    if (leadingOnes) {
      fast = true;
      rows = shape[rank - 2];
      columns = shape[rank - 1];
      rowStride = strides[rank - 2];
    } else {
      // Fast path, case two: it is taken only when every stride equals the product of the
      // dimensions after it, which is plain row-major order. It then copies one row of count
      // values.
      bool contiguous = true;
      long expected = 1;
      for (size_t i = rank; i-- > 0;) {
        if (strides[i] != expected) contiguous = false;
        expected *= shape[i];
      }
      fast = contiguous;
    }
  }
  // memcpy is used only for float32. Other types and strided layouts read each element through
  // at().
  if (fast && array.dataType() == MultiArrayDataType::float32) {
    const auto* source = static_cast<const float*>(array.data());
    for (long r = 0; r < rows; ++r) {
      std::memcpy(out.data() + r * columns, source + r * rowStride, sizeof(float) * static_cast<size_t>(columns));
    }
    return out;
  }
  for (long i = 0; i < count; ++i) out[static_cast<size_t>(i)] = static_cast<float>(array.at(i));
  return out;
}

}  // namespace tarvic3
