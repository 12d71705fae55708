/*
 * Exercises Tarvic3StateUpdater under the c128SplitW8A8 preset. One update call takes a packed
 * model input of speaker cache, FIFO and chunk rows, and returns the high-resolution probabilities
 * of the chunk's core rows. It then pushes those rows through the FIFO into the cache and
 * compresses the cache once it would overflow, using the score helpers tested at the end.
 * Embedding rows are 512 wide and speaker tables 8 wide. Chunk and FIFO rows carry their global
 * frame + 1 in every value, so comparing first values shows which frames landed where.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvic3/Tarvic3StateUpdater.h"

namespace tarvic3 {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const Tarvic3Config& preset() { return Tarvic3Config::c128SplitW8A8(); }
// Silence embedding handed to the updater; its 7.0 marks the silence rows that a compression
// writes into the cache.
const std::vector<float> kSilence(512, 7.0f);

// One model output for a packed input: speaker 0 at p0 and the others at 0.1
// on every packed row; high-resolution entry (row, s) = row × 8 + s.
struct ModelOutput {
  std::vector<float> predictions = std::vector<float>(436 * 8);
  // Both sizes cover 436 packed rows: the 264-row cache plus the 40-row FIFO plus a 132-row chunk.
  // Each packed row owns 8 high-resolution rows of 8 speakers, hence 3488 × 8 values.
  std::vector<float> highRes = std::vector<float>(3488 * 8);
  explicit ModelOutput(float p0 = 0.9f) {
    for (int r = 0; r < 436; ++r) {
      for (int s = 0; s < 8; ++s) predictions[static_cast<size_t>(r * 8 + s)] = s == 0 ? p0 : 0.1f;
    }
    // Each high-resolution value equals its own index, so any returned slice can be matched to its
    // exact offset.
    for (size_t i = 0; i < highRes.size(); ++i) highRes[i] = static_cast<float>(i);
  }
};

// Chunk rows 0 … 127 carry their global encoder frame + 1 in every value;
// the right-context rows carry −5 and must never be kept.
std::vector<float> chunkRows(int chunkIndex) {
  // 132 rows: 128 core rows followed by 4 right-context rows.
  std::vector<float> rows(132 * 512, -5.0f);
  for (int i = 0; i < 128; ++i) std::fill_n(rows.begin() + i * 512, 512, static_cast<float>(chunkIndex * 128 + i + 1));
  return rows;
}

std::vector<float> firstValues(const std::vector<float>& embeddings, int rows) {
  std::vector<float> values;
  for (int r = 0; r < rows; ++r) values.push_back(embeddings[static_cast<size_t>(r * 512)]);
  return values;
}

std::vector<float> frames(int from, int to) {  // values of global frames [from, to)
  std::vector<float> values;
  for (int f = from; f < to; ++f) values.push_back(static_cast<float>(f + 1));
  return values;
}

TEST(StateUpdate, FirstSecondAndThirdFullChunks) {
  const Tarvic3StateUpdater updater(preset(), kSilence);
  Tarvic3StreamingState state(preset());
  const ModelOutput output;

  // First chunk: M = 128 > 40, N = max(40, 88) = 88.
  auto result = updater.update(state, chunkRows(0), 132, output.predictions, output.highRes, 0, 4);
  EXPECT_EQ(result.frameCount, 1024);
  EXPECT_EQ(result.numSpeakers, 8);
  // Cache and FIFO are empty, so the core rows start at packed row 0, and their 128 × 8 = 1024
  // frames are the first 1024 × 8 values.
  EXPECT_EQ(result.probabilities, std::vector<float>(output.highRes.begin(), output.highRes.begin() + 1024 * 8));
  EXPECT_EQ(state.spkcacheLength, 88);
  EXPECT_EQ(firstValues(state.spkcache, 88), frames(0, 88));
  EXPECT_EQ(state.fifoLength, 40);
  // The FIFO keeps the newest 40 core frames, 88 … 127, after the cache has taken the first 88.
  EXPECT_EQ(firstValues(state.fifo, 40), frames(88, 128));
  EXPECT_FALSE(state.spkcacheCompressed);

  // Second: c = 88, f = 40, M = 168, N = 128 → cache 216.
  result = updater.update(state, chunkRows(1), 132, output.predictions, output.highRes, 0, 4);
  // Core rows now start after 88 cache rows and 40 FIFO rows, at packed row 128, and each packed
  // row spans 8 × 8 = 64 high-resolution values.
  EXPECT_EQ(result.probabilities,
            std::vector<float>(output.highRes.begin() + 128 * 64, output.highRes.begin() + 256 * 64));
  EXPECT_EQ(state.spkcacheLength, 216);
  EXPECT_EQ(firstValues(state.spkcache, 216), frames(0, 216));
  EXPECT_EQ(firstValues(state.fifo, 40), frames(216, 256));

  // Third: 216 + 128 = 344 > 264 → compression. Speaker 0 is the only one
  // active and every row scores alike, so the boosts decide: the 80 rows
  // beyond the capacity (latest boost) rank first, then the earliest rows,
  // and each of the 8 speaker blocks closes with a silence row.
  result = updater.update(state, chunkRows(2), 132, output.predictions, output.highRes, 0, 4);
  EXPECT_EQ(result.frameCount, 1024);
  EXPECT_EQ(state.spkcacheLength, 264);
  EXPECT_TRUE(state.spkcacheCompressed);
  auto expected = frames(0, 176);
  const auto latest = frames(264, 344);
  expected.insert(expected.end(), latest.begin(), latest.end());
  expected.insert(expected.end(), 8, 7.0f);
  EXPECT_EQ(firstValues(state.spkcache, 264), expected);
  // Rows 0 … 255 keep their speaker predictions (0.9 for speaker 0, 0.1 otherwise), while the 8
  // silence rows at 256 … 263 carry all-zero predictions.
  for (int r = 0; r < 256; ++r) {
    ASSERT_EQ(state.spkcachePreds[static_cast<size_t>(r * 8)], 0.9f) << r;
    ASSERT_EQ(state.spkcachePreds[static_cast<size_t>(r * 8 + 1)], 0.1f) << r;
  }
  for (int r = 256; r < 264; ++r) {
    for (int s = 0; s < 8; ++s) ASSERT_EQ(state.spkcachePreds[static_cast<size_t>(r * 8 + s)], 0.0f);
  }
  EXPECT_EQ(firstValues(state.fifo, 40), frames(344, 384));
}

TEST(StateUpdate, NoCoreRowsMovesTheWholeFifo) {
  const Tarvic3StateUpdater updater(preset(), kSilence);
  Tarvic3StreamingState state(preset());
  state.spkcacheLength = 10;
  state.fifoLength = 20;
  for (int r = 0; r < 20; ++r) std::fill_n(state.fifo.begin() + r * 512, 512, static_cast<float>(100 + r));
  const ModelOutput output;
  // Two rows with 2 and 0 as the last arguments leave no core rows, so nothing is returned and the
  // whole FIFO moves into the cache.
  const auto result = updater.update(state, chunkRows(0), 2, output.predictions, output.highRes, 2, 0);
  EXPECT_EQ(result.frameCount, 0);
  EXPECT_TRUE(result.probabilities.empty());
  EXPECT_EQ(state.fifoLength, 0);
  // The FIFO buffer keeps its 40-row size and is zeroed after the move.
  EXPECT_EQ(state.fifo, std::vector<float>(40 * 512, 0.0f));
  EXPECT_EQ(state.spkcacheLength, 30);
  // The 20 FIFO rows land right after the 10 cache rows, so cache rows 10 … 29 hold 100 … 119.
  EXPECT_EQ(state.spkcache[10 * 512], 100.0f);
  EXPECT_EQ(state.spkcache[29 * 512], 119.0f);
}

TEST(StateUpdate, ShortFinalChunkKeepsItsFewCoreRows) {
  const Tarvic3StateUpdater updater(preset(), kSilence);
  Tarvic3StreamingState state(preset());
  state.spkcacheLength = 50;
  state.fifoLength = 10;
  const ModelOutput output;
  // Three rows with 0 and 4 as the last arguments still yield three core rows, giving 3 × 8 = 24
  // frames.
  const auto result = updater.update(state, chunkRows(0), 3, output.predictions, output.highRes, 0, 4);
  EXPECT_EQ(result.frameCount, 24);
  // The slice starts at packed row 50 + 10 = 60 (cache plus FIFO) and spans 3 packed rows of 64
  // values each.
  EXPECT_EQ(result.probabilities, std::vector<float>(output.highRes.begin() + 60 * 64, output.highRes.begin() + 63 * 64));
  EXPECT_EQ(state.fifoLength, 13);
  EXPECT_EQ(state.spkcacheLength, 50);
}

TEST(StateUpdate, RecompressionScoresTheStoredCachePredictions) {
  const Tarvic3StateUpdater updater(preset(), kSilence);
  Tarvic3StreamingState state(preset());
  state.spkcacheLength = 264;
  state.spkcacheCompressed = true;
  state.fifoLength = 40;
  for (int r = 0; r < 264; ++r) {
    std::fill_n(state.spkcache.begin() + r * 512, 512, static_cast<float>(r + 1));
    state.spkcachePreds[static_cast<size_t>(r * 8 + 1)] = 0.9f;  // the cache remembers speaker 1
  }
  // The fresh predictions claim speaker 0 on every row, cache rows included.
  const ModelOutput output(0.9f);
  // 264 cache rows, 40 FIFO rows and 128 core rows exceed the cache again. This forces a
  // recompression over rows whose stored and fresh predictions disagree.
  updater.update(state, chunkRows(0), 132, output.predictions, output.highRes, 0, 4);
  EXPECT_EQ(state.spkcacheLength, 264);
  int speakerOneRows = 0;
  // A surviving speaker-1 value of 0.9 can only come from the stored predictions, since the fresh
  // ones give speaker 1 just 0.1.
  for (int r = 0; r < 264; ++r) speakerOneRows += state.spkcachePreds[static_cast<size_t>(r * 8 + 1)] == 0.9f;
  EXPECT_GT(speakerOneRows, 0) << "stored predictions were replaced by the model's";
}

TEST(StateUpdaterScores, LogPredScoresFollowTheClippedFormula) {
  const Tarvic3StateUpdater updater(preset(), kSilence);
  const std::vector<float> preds = {0.0f, 1.0f, 0.25f, 0.6f, 0.9f, 0.5f, 0.1f, 0.75f,
                                    0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
  const auto scores = updater.logPredScores(preds, 2);
  for (int t = 0; t < 2; ++t) {
    double sumB = 0;
    // sumB sums the clipped log(1 − p) over all 8 speakers of the row; for example, p = 1
    // contributes log 0.25 rather than −∞.
    for (int s = 0; s < 8; ++s) sumB += std::log(std::max(1.0 - preds[static_cast<size_t>(t * 8 + s)], 0.25));
    for (int s = 0; s < 8; ++s) {
      const double p = preds[static_cast<size_t>(t * 8 + s)];
      // Per entry: clipped log p minus clipped log(1 − p), plus the row's sumB and log 2. For p =
      // 0 that is log 0.25 − log 1 + sumB + log 2.
      const double expected = std::log(std::max(p, 0.25)) - std::log(std::max(1 - p, 0.25)) + sumB + std::log(2.0);
      EXPECT_NEAR(scores[static_cast<size_t>(t * 8 + s)], expected, 1e-5) << t << "," << s;
    }
  }
}

// A scores table with speaker 0's column given and every other column −∞.
std::vector<float> speakerZero(const std::vector<float>& column) {
  std::vector<float> scores(column.size() * 8, -kInf);
  for (size_t t = 0; t < column.size(); ++t) scores[t * 8] = column[t];
  return scores;
}

TEST(StateUpdaterScores, DisableLowScoresByPositiveCount) {
  // The last argument, 16, is a count of speech rows with positive scores. With 16 of them, row
  // 19's non-positive score is disabled as well; with 15, it survives.
  for (int positives : {15, 16}) {
    std::vector<float> preds(20 * 8, 0.1f), column(20, 1.0f);
    for (int t = 0; t < positives; ++t) preds[static_cast<size_t>(t * 8)] = 0.9f;
    preds[19 * 8] = 0.6f;  // speech, but not a positive score
    column[19] = -0.5f;
    preds[18 * 8] = 0.5f;  // exactly 0.5 is not speech
    auto scores = speakerZero(column);
    Tarvic3StateUpdater::disableLowScores(preds, scores, 20, 16);
    EXPECT_EQ(scores[19 * 8], positives >= 16 ? -kInf : -0.5f) << positives;
    EXPECT_EQ(scores[18 * 8], -kInf);
    EXPECT_EQ(scores[0], 1.0f);
    EXPECT_EQ(scores[1], -kInf);  // p = 0.1 for speaker 1
  }
}

TEST(StateUpdaterScores, BoostTopKBreaksTiesTowardTheEarlierRow) {
  // Each chosen entry gains 2.0 × 0.6931472, where 2.0 is the last argument passed below.
  const float boost = 2.0f * 0.6931472f;
  struct Case {
    std::vector<float> column;
    int k;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {{1, 3, 3, 2, 3}, 2, {1, 3 + boost, 3 + boost, 2, 3}},
      {{1, 3, 3, 2, 3}, 0, {1, 3, 3, 2, 3}},
      {{-kInf, 1, -kInf}, 3, {-kInf, 1 + boost, -kInf}},  // −∞ rows are never chosen
      {{5, 4}, 9, {5 + boost, 4 + boost}},               // k is limited to the row count
  };
  for (const auto& c : cases) {
    auto scores = speakerZero(c.column);
    Tarvic3StateUpdater::boostTopKScores(scores, static_cast<int>(c.column.size()), c.k, 2.0f);
    std::vector<float> column;
    for (size_t t = 0; t < c.column.size(); ++t) column.push_back(scores[t * 8]);
    EXPECT_EQ(column, c.expected) << "k " << c.k;
    // Speaker 1's −∞ column is left untouched.
    EXPECT_EQ(scores[1], -kInf);
  }
}

TEST(StateUpdaterScores, TopKIndicesTiesSilenceRowsAndUnusedEntries) {
  const Tarvic3StateUpdater updater(preset(), kSilence);
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> entries;  // (speaker × rows + row, score); others −∞
    int rows, k;
    std::vector<int> indices;
    std::vector<bool> disabled;
  };
  const std::vector<Case> cases = {
      {"equal rows of two speakers: the lower speaker wins", {{0, 5}, {1, 2}, {4 + 1, 2}}, 4, 2, {0, 1}, {false, false}},
      {"equal rows of one speaker: the earlier row wins", {{0, 2}, {2, 2}, {1, 1}}, 4, 1, {0}, {false}},
      {"a silence row is disabled", {{3, kInf}, {0, 1}}, 4, 2, {0, 0}, {false, true}},
      {"−∞ entries and entries beyond S × T' are disabled", {{1, 3}}, 4, 34,
       [] {
         std::vector<int> i(34, 0);
         i[0] = 1;
         return i;
       }(),
       [] {
         std::vector<bool> d(34, true);
         d[0] = false;
         return d;
       }()},
      {"rows of a later speaker are stored after earlier speakers'", {{4 * 2 + 1, 9}, {0 * 4 + 2, 1}}, 4, 2, {2, 1}, {false, false}},
  };
  for (const auto& c : cases) {
    std::vector<float> scores(static_cast<size_t>(c.rows) * 8, -kInf);
    // Flat index speaker × rows + row is moved to the frame-major position row × 8 + speaker. With
    // 4 rows, flat 5 is row 1 of speaker 1, which is entry 9.
    for (auto [flat, score] : c.entries) scores[static_cast<size_t>((flat % c.rows) * 8 + flat / c.rows)] = score;
    const auto top = updater.topKIndices(scores, c.rows, c.k);
    // Indices are rows, listed by flat position rather than by score: in the last case, speaker
    // 0's row 2 (score 1) precedes speaker 2's row 1 (score 9). Disabled picks report index 0;
    // these include the +∞ silence row, a −∞ entry and any slot past 8 × 4 = 32.
    EXPECT_EQ(top.indices, c.indices) << c.name;
    EXPECT_EQ(top.isDisabled, c.disabled) << c.name;
  }
}

}  // namespace
}  // namespace tarvic3
