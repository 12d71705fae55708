/*
 * Checks how Tarvic3Diarizer::segments turns a frame-major table of per-speaker probabilities into
 * speaker turns. A frame counts only when it is strictly above the threshold. Runs that come out
 * shorter than the minimum in float are dropped, and neighbouring runs are never merged. Turns are
 * sorted by start, with the lower speaker first on ties. Each case writes the two speakers as
 * symbol rows and compares the turns field by field.
 */
#include <gtest/gtest.h>

#include "tarvic3/Tarvic3Diarizer.h"

namespace tarvic3 {
namespace {

// Rows of two speakers from strings: '#' active (0.9), '=' exactly 0.5, '.' 0.1.
std::vector<float> table(const std::string& speaker0, const std::string& speaker1) {
  std::vector<float> probabilities;
  auto value = [](char c) { return c == '#' ? 0.9f : c == '=' ? 0.5f : 0.1f; };
  // Entry t × 2 + s is speaker s at frame t, so speaker1 must be at least as long as speaker0.
  for (size_t t = 0; t < speaker0.size(); ++t) {
    probabilities.push_back(value(speaker0[t]));
    probabilities.push_back(value(speaker1[t]));
  }
  return probabilities;
}

// A row pattern from (count, symbol) pieces.
std::string runs(std::initializer_list<std::pair<int, char>> pieces) {
  std::string pattern;
  // Pieces are appended in order, so {{1, '.'}, {21, '#'}} gives one '.' followed by 21 '#'.
  for (auto [count, symbol] : pieces) pattern.append(static_cast<size_t>(count), symbol);
  return pattern;
}

TEST(Segments, RunsBecomeTurnsByTheSinglePrecisionRules) {
  struct Case {
    const char* name;
    std::string speaker0, speaker1;
    std::vector<Tarvic3Segment> expected;
  };
  const std::vector<Case> cases = {
      {"20 frames is 0.19999999 s: dropped", runs({{1, '.'}, {20, '#'}, {1, '.'}}), runs({{22, '.'}}), {}},
      {"21 frames is a 0.21 s turn", runs({{1, '.'}, {21, '#'}, {1, '.'}}), runs({{23, '.'}}), {{0, 0.01f, 0.22f}}},
      {"exactly 0.5 is not active", runs({{30, '='}}), runs({{30, '.'}}), {}},
      {"active to the last frame ends at frameCount × 0.01", runs({{5, '.'}, {25, '#'}}), runs({{30, '.'}}),
       {{0, 0.05f, 0.3f}}},
      {"same start: lower speaker first", runs({{25, '#'}, {1, '.'}}), runs({{26, '#'}}), {{0, 0.0f, 0.25f}, {1, 0.0f, 0.26f}}},
      {"gaps are not merged, overlaps are kept, sorted by start",
       runs({{3, '.'}, {21, '#'}, {1, '.'}, {21, '#'}}), runs({{21, '#'}, {25, '.'}}),
       {{1, 0.0f, 0.21f}, {0, 0.03f, 0.24f}, {0, 0.25f, 0.46f}}},
  };
  for (const auto& c : cases) {
    const auto probabilities = table(c.speaker0, c.speaker1);
    // The frame count comes from speaker 0's row. The cases show 0.5 as the threshold, 0.01 s per
    // frame and 0.2 s as the shortest kept turn, so one leading '.' and 21 '#' give a turn from
    // 0.01 to 0.22 s.
    const auto turns = Tarvic3Diarizer::segments(probabilities, static_cast<long>(c.speaker0.size()), 2, 0.5f, 0.01f, 0.2f);
    // ASSERT stops the case here, so a size mismatch never indexes past the expected turns.
    ASSERT_EQ(turns.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < turns.size(); ++i) {
      EXPECT_EQ(turns[i].speakerIndex, c.expected[i].speakerIndex) << c.name;
      // Start and end are float(frame) × frameSeconds, computed the same way here.
      EXPECT_FLOAT_EQ(turns[i].startSeconds, c.expected[i].startSeconds) << c.name;
      EXPECT_FLOAT_EQ(turns[i].endSeconds, c.expected[i].endSeconds) << c.name;
    }
  }
  EXPECT_TRUE(Tarvic3Diarizer::segments({}, 0, 8, 0.5f, 0.01f, 0.2f).empty());
}

}  // namespace
}  // namespace tarvic3
