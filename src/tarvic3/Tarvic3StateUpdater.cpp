/*
 * Advances the stream's speaker memory after each model run. The chunk's core rows join the FIFO,
 * the oldest FIFO rows spill into the speaker cache, and when the cache would exceed spkcacheLen
 * it is rebuilt from per-speaker scores. Compression runs logPredScores, disableLowScores, an
 * optional boost for the newest rows, two boostTopKScores passes and then topKIndices. Slots that
 * topKIndices marks disabled receive the learned silence embedding. TopList supplies the bounded,
 * tie-stable ranking that both selection steps use.
 */
#include "tarvic3/Tarvic3StateUpdater.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarvic3 {
namespace {

constexpr int S = Tarvic3Config::numSpeakers;
constexpr int D = Tarvic3Config::preEncoderDims;
constexpr int U = Tarvic3Config::upsampleFactor;
constexpr float kLn2 = 0.6931472f;
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// A list of at most `capacity` (score, index) entries, highest score first.
// A newcomer enters only while there is room or when strictly higher than the
// lowest kept entry, and goes behind entries of equal score: offered in
// increasing index order, the earlier index wins every tie.
class TopList {
 public:
  // The extra reserved slot is never needed, because offer pops before inserting when the list is
  // full. Reserving avoids reallocation during insertion.
  explicit TopList(size_t capacity) : capacity_(capacity) { entries_.reserve(capacity + 1); }

  void offer(float score, int index) {
    if (capacity_ == 0) return;
    if (entries_.size() == capacity_) {
      // The negated comparison also rejects NaN scores once the list is full.
      if (!(score > entries_.back().score)) return;
      entries_.pop_back();
    }
    // upper_bound with ">" finds the first entry with a strictly lower score, so a newcomer lands
    // after equal scores. For example, offering 3 to [5, 3, 3] inserts it at the end.
    auto position = std::upper_bound(entries_.begin(), entries_.end(), score,
                                     [](float value, const Entry& entry) { return value > entry.score; });
    entries_.insert(position, Entry{score, index});
  }

  struct Entry {
    float score;
    int index;
  };
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  size_t capacity_;
  std::vector<Entry> entries_;
};

// Does nothing for zero or negative counts. Callers size both vectors to fit the rows copied.
void copyRows(const std::vector<float>& from, int fromRow, std::vector<float>& to, int toRow, int rows, int width) {
  if (rows <= 0) return;
  std::copy_n(from.begin() + static_cast<long>(fromRow) * width, static_cast<long>(rows) * width,
              to.begin() + static_cast<long>(toRow) * width);
}

}  // namespace

Tarvic3StateUpdater::Tarvic3StateUpdater(Tarvic3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {
  // A wrong length would make compressSpkcache copy past the silence embedding or short of it, so
  // it is rejected here.
  if (silenceEmbedding_.size() != static_cast<size_t>(D)) {
    throw std::invalid_argument("the silence embedding must hold preEncoderDims values");
  }
}

Tarvic3ChunkResult Tarvic3StateUpdater::update(Tarvic3StreamingState& state, const std::vector<float>& chunkEmbeddings,
                                               int chunkEncLength, const std::vector<float>& predictions,
                                               const std::vector<float>& highResPredictions, int lc, int rc) const {
  const int c = state.spkcacheLength;
  const int f = state.fifoLength;
  const int C = config_.spkcacheLen;
  const int F = config_.fifoLen;
  // n is the number of core rows: the valid encoder frames after the left context, capped by the
  // chunk's frames minus both contexts, and never below 0. For example, length 8 with lc 1, rc 1
  // and 14 frames gives min(7, 12) = 7.
  const int n = std::max(0, std::min(std::max(chunkEncLength - lc, 0), config_.chunkEncFrames() - lc - rc));
  // Prediction rows follow the packed order (c cache rows, f FIFO rows, then the chunk), so the
  // core starts lc rows into the chunk part.
  const int coreStart = c + f + lc;

  Tarvic3ChunkResult result;
  result.numSpeakers = S;
  // Each encoder frame yields U high-resolution frames, so the result holds n × U rows of S
  // probabilities.
  result.frameCount = n * U;
  result.probabilities.assign(highResPredictions.begin() + static_cast<long>(coreStart) * U * S,
                              highResPredictions.begin() + static_cast<long>(coreStart + n) * U * S);

  // The extended FIFO: stored rows, then the chunk's core rows, with the
  // model's fresh predictions for both.
  const int M = f + n;
  std::vector<float> extendedEmbeddings(static_cast<size_t>(M) * D);
  std::vector<float> extendedPredictions(static_cast<size_t>(M) * S);
  copyRows(state.fifo, 0, extendedEmbeddings, 0, f, D);
  copyRows(chunkEmbeddings, lc, extendedEmbeddings, f, n, D);
  // The FIFO's predictions are taken fresh from model rows c to c + f, not from the stored
  // fifoPreds.
  copyRows(predictions, c, extendedPredictions, 0, f, S);
  copyRows(predictions, coreStart, extendedPredictions, f, n, S);

  int popped = 0;
  // An empty core flushes the whole FIFO into the cache.
  if (n == 0) {
    popped = f;
  } else if (M > F) {
    // An overflowing FIFO pops at least spkcacheUpdatePeriod rows and at least the overflow, but
    // never more than M. For example, with M = 30 and F = 20, a period of 8 pops 10 and a period
    // of 12 pops 12.
    popped = std::min(std::max(config_.spkcacheUpdatePeriod, M - F), M);
  }

  const int kept = M - popped;
  copyRows(extendedEmbeddings, popped, state.fifo, 0, kept, D);
  copyRows(extendedPredictions, popped, state.fifoPreds, 0, kept, S);
  // The FIFO arrays keep their fixed size, so rows past kept are zeroed instead of left stale.
  std::fill(state.fifo.begin() + static_cast<long>(kept) * D, state.fifo.end(), 0.0f);
  std::fill(state.fifoPreds.begin() + static_cast<long>(kept) * S, state.fifoPreds.end(), 0.0f);
  state.fifoLength = kept;

  if (c + popped > C) {
    const int candidates = c + popped;
    std::vector<float> embeddings(static_cast<size_t>(candidates) * D);
    std::vector<float> candidatePredictions(static_cast<size_t>(candidates) * S);
    copyRows(state.spkcache, 0, embeddings, 0, c, D);
    copyRows(extendedEmbeddings, 0, embeddings, c, popped, D);
    // While the cache is uncompressed, its predictions come from this run's model rows 0 to c.
    // After compression, the stored spkcachePreds are used.
    copyRows(state.spkcacheCompressed ? state.spkcachePreds : predictions, 0, candidatePredictions, 0, c, S);
    copyRows(extendedPredictions, 0, candidatePredictions, c, popped, S);
    auto compressed = compressSpkcache(embeddings, candidatePredictions, candidates);
    state.spkcache = std::move(compressed.embeddings);
    state.spkcachePreds = std::move(compressed.predictions);
    // After compression the cache is always exactly spkcacheLen rows long.
    state.spkcacheLength = C;
    state.spkcacheCompressed = true;
  } else if (popped > 0) {
    // Without overflow, the popped rows are appended after the existing cache rows.
    copyRows(extendedEmbeddings, 0, state.spkcache, c, popped, D);
    copyRows(extendedPredictions, 0, state.spkcachePreds, c, popped, S);
    state.spkcacheLength = c + popped;
  }
  return result;
}

Tarvic3StateUpdater::Compressed Tarvic3StateUpdater::compressSpkcache(const std::vector<float>& embeddings,
                                                                      const std::vector<float>& predictions,
                                                                      int frameCount) const {
  const int C = config_.spkcacheLen;
  const int silenceRows = config_.spkcacheSilFramesPerSpk;
  // perSpeaker is each speaker's share of the cache, minus its silence rows, using integer
  // division. For example, C = 188, S = 4 and 3 silence rows give 44, and a strong rate of 0.75
  // gives strongK = 33.
  const float perSpeaker = static_cast<float>(C / S - silenceRows);
  const int strongK = static_cast<int>(config_.strongBoostRate * perSpeaker);
  const int weakK = static_cast<int>(config_.weakBoostRate * perSpeaker);
  const int minPos = static_cast<int>(config_.minPosScoresRate * perSpeaker);

  auto scores = logPredScores(predictions, frameCount);
  disableLowScores(predictions, scores, frameCount, minPos);
  // Rows at index C and beyond, the newest candidates, get a flat boost. Disabled (−inf) scores
  // stay disabled.
  if (config_.scoresBoostLatest > 0 && C < frameCount) {
    for (int t = C; t < frameCount; ++t) {
      for (int s = 0; s < S; ++s) {
        float& score = scores[static_cast<size_t>(t * S + s)];
        if (score != kNegativeInfinity) score += config_.scoresBoostLatest;
      }
    }
  }
  // The weak pass ranks the scores after the strong boost, so a row can receive both boosts.
  boostTopKScores(scores, frameCount, strongK, 2.0f);
  boostTopKScores(scores, frameCount, weakK, 1.0f);
  // Appends silenceRows rows of +inf per speaker. These always make the cut, reserving that many
  // slots for each speaker, and topKIndices then marks them disabled.
  scores.resize(static_cast<size_t>(frameCount + silenceRows) * S, std::numeric_limits<float>::infinity());

  const auto top = topKIndices(scores, frameCount + silenceRows, C);
  Compressed out{std::vector<float>(static_cast<size_t>(C) * D, 0.0f), std::vector<float>(static_cast<size_t>(C) * S, 0.0f)};
  for (int j = 0; j < C; ++j) {
    // Disabled slots get the silence embedding and keep zero predictions.
    if (top.isDisabled[static_cast<size_t>(j)]) {
      std::copy(silenceEmbedding_.begin(), silenceEmbedding_.end(), out.embeddings.begin() + static_cast<long>(j) * D);
    } else {
      copyRows(embeddings, top.indices[static_cast<size_t>(j)], out.embeddings, j, 1, D);
      copyRows(predictions, top.indices[static_cast<size_t>(j)], out.predictions, j, 1, S);
    }
  }
  return out;
}

std::vector<float> Tarvic3StateUpdater::logPredScores(const std::vector<float>& predictions, int frameCount) const {
  const float threshold = config_.predScoreThreshold;
  const float largest = std::numeric_limits<float>::max();
  std::vector<float> scores(static_cast<size_t>(frameCount) * S);
  float speech[S];
  float notSpeech[S];
  for (int t = 0; t < frameCount; ++t) {
    float notSpeechSum = 0.0f;
    for (int s = 0; s < S; ++s) {
      const float p = predictions[static_cast<size_t>(t * S + s)];
      // Clamping keeps log away from zero and negative arguments.
      speech[s] = std::log(std::clamp(p, threshold, largest));
      notSpeech[s] = std::log(std::clamp(1.0f - p, threshold, largest));
      notSpeechSum += notSpeech[s];
    }
    // score = log p − log(1 − p) + Σ log(1 − p_s) + ln 2. For example, with one speaker at p = 0.5
    // and all others at 0, the score is log 0.5 − log 0.5 + log 0.5 + 0 + ln 2 = 0.
    for (int s = 0; s < S; ++s) scores[static_cast<size_t>(t * S + s)] = speech[s] - notSpeech[s] + notSpeechSum + kLn2;
  }
  return scores;
}

void Tarvic3StateUpdater::disableLowScores(const std::vector<float>& predictions, std::vector<float>& scores,
                                           int frameCount, int minPos) {
  // For each speaker, counts the frames that are both likely speech and positively scored.
  int positives[S] = {};
  for (int t = 0; t < frameCount; ++t) {
    for (int s = 0; s < S; ++s) {
      const size_t i = static_cast<size_t>(t * S + s);
      if (predictions[i] > 0.5f && scores[i] > 0.0f) ++positives[s];
    }
  }
  for (int t = 0; t < frameCount; ++t) {
    for (int s = 0; s < S; ++s) {
      const size_t i = static_cast<size_t>(t * S + s);
      // Frames at or below 0.5 are always disabled. Non-positive scores are disabled only for
      // speakers with at least minPos positive frames, so a rarely heard speaker keeps its weaker
      // frames.
      if (predictions[i] <= 0.5f) {
        scores[i] = kNegativeInfinity;
      } else if (scores[i] <= 0.0f && positives[s] >= minPos) {
        scores[i] = kNegativeInfinity;
      }
    }
  }
}

void Tarvic3StateUpdater::boostTopKScores(std::vector<float>& scores, int frameCount, int k, float scaleFactor) {
  // k is capped at frameCount, and the pass is skipped for k ≤ 0 or no frames.
  if (k <= 0 || frameCount <= 0) return;
  k = std::min(k, frameCount);
  const float boost = scaleFactor * kLn2;
  for (int s = 0; s < S; ++s) {
    TopList best(static_cast<size_t>(k));
    for (int t = 0; t < frameCount; ++t) {
      const float score = scores[static_cast<size_t>(t * S + s)];
      // Disabled frames are never ranked, so they take no boost slot.
      if (score != kNegativeInfinity) best.offer(score, t);
    }
    for (const auto& entry : best.entries()) scores[static_cast<size_t>(entry.index * S + s)] += boost;
  }
}

Tarvic3StateUpdater::TopK Tarvic3StateUpdater::topKIndices(const std::vector<float>& scores, int frameCount,
                                                           int k) const {
  const int silenceRows = config_.spkcacheSilFramesPerSpk;
  const int withoutSilence = frameCount - silenceRows;
  // K can be no larger than the number of (speaker, row) pairs.
  const long K = std::min<long>(static_cast<long>(S) * frameCount, k);

  TopList best(static_cast<size_t>(std::max(K, 0L)));
  for (int s = 0; s < S; ++s) {
    // Flat indices are s × frameCount + t, offered in increasing order. As a result, ties go to
    // the lower speaker and then the earlier row.
    for (int t = 0; t < frameCount; ++t) best.offer(scores[static_cast<size_t>(t * S + s)], s * frameCount + t);
  }

  // Slots that keep maxIndex, including those whose entry scored −inf, are marked disabled below.
  TopK top{std::vector<int>(static_cast<size_t>(k), Tarvic3Config::maxIndex), std::vector<bool>(static_cast<size_t>(k), false)};
  const auto& entries = best.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].score > kNegativeInfinity) top.indices[i] = entries[i].index;
  }
  // Sorting the flat indices groups the chosen slots by speaker and then by row, which gives the
  // cache its per-speaker blocks.
  std::sort(top.indices.begin(), top.indices.end());
  for (size_t j = 0; j < top.indices.size(); ++j) {
    int& index = top.indices[j];
    if (index == Tarvic3Config::maxIndex) {
      top.isDisabled[j] = true;
      index = 0;
      continue;
    }
    // The modulo recovers the row. Rows at or past withoutSilence are the appended +inf silence
    // rows, so they are marked disabled and pointed at row 0.
    index %= frameCount;
    if (index >= withoutSilence) {
      top.isDisabled[j] = true;
      index = 0;
    }
  }
  return top;
}

}  // namespace tarvic3
