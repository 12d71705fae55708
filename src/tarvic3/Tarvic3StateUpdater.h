#pragma once
// Keeps the stream's bounded speaker memory: appends each chunk's core rows to
// the FIFO, moves the oldest FIFO rows into the speaker cache, and compresses
// the cache to its capacity by per-speaker scores when it would overflow.
#include <vector>

#include "tarvic3/Tarvic3Types.h"

namespace tarvic3 {

class Tarvic3StateUpdater {
 public:
  Tarvic3StateUpdater(Tarvic3Config config, std::vector<float> silenceEmbedding);

  // Updates `state` with one model output and returns the chunk's core
  // high-resolution probabilities. lc and rc are the chunk's left and right
  // context in encoder frames.
  Tarvic3ChunkResult update(Tarvic3StreamingState& state, const std::vector<float>& chunkEmbeddings,
                            int chunkEncLength, const std::vector<float>& predictions,
                            const std::vector<float>& highResPredictions, int lc, int rc) const;

  struct Compressed {
    std::vector<float> embeddings;   // spkcacheLen × preEncoderDims
    std::vector<float> predictions;  // spkcacheLen × numSpeakers
  };
  // Picks spkcacheLen of the `frameCount` candidate rows, grouped by speaker,
  // each speaker block closed by its silence rows.
  Compressed compressSpkcache(const std::vector<float>& embeddings, const std::vector<float>& predictions,
                              int frameCount) const;

  // The steps of compression, on row-major frameCount × numSpeakers tables.
  std::vector<float> logPredScores(const std::vector<float>& predictions, int frameCount) const;
  static void disableLowScores(const std::vector<float>& predictions, std::vector<float>& scores, int frameCount,
                               int minPos);
  static void boostTopKScores(std::vector<float>& scores, int frameCount, int k, float scaleFactor);
  struct TopK {
    std::vector<int> indices;  // k row indices, ascending by (speaker, row) before the row is taken
    std::vector<bool> isDisabled;
  };
  TopK topKIndices(const std::vector<float>& scores, int frameCount, int k) const;

 private:
  Tarvic3Config config_;
  std::vector<float> silenceEmbedding_;
};

}  // namespace tarvic3
