/*
 * Drives one stream through the frontend, the model bundle and the state updater. appendAudio only
 * buffers samples. processBufferedAudio and finishStream pull each ready window from the frontend,
 * run the model on it with the current state, and let the updater advance the state and return the
 * chunk's core probabilities. reset starts a fresh stream with the same models.
 * streamedFrameCount_ sums the frames already returned, so the final flush can cut the last chunk
 * to the stream's length.
 */
#include "tarvic3/Tarvic3Diarizer.h"

#include <algorithm>
#include <stdexcept>

namespace tarvic3 {

Tarvic3Diarizer::Tarvic3Diarizer(Tarvic3Config config, Tarvic3Models models)
    : config_(config),
      models_(std::move(models)),
      updater_(config, models_.silenceEmbedding()),
      state_(config),
      frontend_(config) {}

void Tarvic3Diarizer::reset() {
  state_ = Tarvic3StreamingState(config_);
  frontend_.reset();
  streamFinished_ = false;
  streamedFrameCount_ = 0;
}

void Tarvic3Diarizer::appendAudio(std::span<const float> samples) {
  if (streamFinished_) throw std::logic_error("appendAudio after finishStream");
  frontend_.append(samples);
}

std::vector<Tarvic3ChunkResult> Tarvic3Diarizer::processBufferedAudio() { return runChunks(false); }

std::vector<Tarvic3ChunkResult> Tarvic3Diarizer::finishStream() {
  if (streamFinished_) return {};
  streamFinished_ = true;
  return runChunks(true);
}

std::vector<Tarvic3ChunkResult> Tarvic3Diarizer::runChunks(bool final) {
  const int b = Tarvic3Config::subsamplingFactor;
  std::vector<Tarvic3ChunkResult> results;
  // If runSplit or update throws, the exception leaves this loop and the results gathered so far
  // go with it, while the state keeps their effect.
  while (auto window = frontend_.nextChunk(final)) {
    const auto output = models_.runSplit(window->features, window->length, state_, config_);
    // The left offset is rounded to the nearest encoder frame, with ties going up, and the right
    // offset is rounded up. For example, with b = 8 and both offsets 12, lc = (12 + 4) / 8 = 1 and
    // rc = (12 + 7) / 8 = 2.
    const int lc = (window->leftOffset + b / 2) / b;
    const int rc = (window->rightOffset + b - 1) / b;
    auto result = updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                                  output.highResPredictions, lc, rc);
    if (final) {
      // remaining is the number of computed frames not yet returned. The last chunk is cut to that
      // number, never below zero, so the concatenated results end with the audio.
      const long remaining = frontend_.melFramesComputed() - streamedFrameCount_;
      if (remaining < result.frameCount) {
        result.frameCount = static_cast<int>(std::max(remaining, 0L));
        result.probabilities.resize(static_cast<size_t>(result.frameCount) * Tarvic3Config::numSpeakers);
      }
    }
    // Counted after the cut, so the running total matches what the caller actually received.
    streamedFrameCount_ += result.frameCount;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace tarvic3
