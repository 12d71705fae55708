/*
 * Checks the c128 split W8A8 preset and a hand-built Tarvic3Config, the messages Tarvic3Error
 * produces, and the buffers of a new streaming state. The expected values show eight mel frames
 * for each encoder frame: 1056 = 8 × 132 and 552 = 8 × 69.
 */
#include <gtest/gtest.h>

#include "tarvic3/Tarvic3Types.h"

namespace tarvic3 {
namespace {

TEST(Tarvic3Config, PresetAndDerivedValues) {
  const auto& c = Tarvic3Config::c128SplitW8A8();
  EXPECT_EQ(c.chunkEncFrames(), 132);
  EXPECT_EQ(c.chunkMelFrames(), 1056);
  EXPECT_EQ(c.packedFrames(), 436);
  EXPECT_EQ(c.outputFrameSeconds(), 0.01f);
  EXPECT_DOUBLE_EQ(c.chunkSeconds(), 10.24);
  EXPECT_DOUBLE_EQ(c.latencySeconds(), 10.56);
  EXPECT_EQ(c.modelFileName, "Tarvic3Diarizer_c128_split_w8a8.mlmodelc");
  // Comparing addresses shows that the preset accessor returns one shared object rather than a new
  // copy on each call.
  EXPECT_EQ(&c, &Tarvic3Config::c128SplitW8A8());
}

TEST(Tarvic3Config, DerivedValuesFollowTheConstructorArguments) {
  const Tarvic3Config c(64, 2, 3, 20, 100, 10, "other.mlmodelc", false);
  EXPECT_EQ(c.chunkEncFrames(), 69);
  EXPECT_EQ(c.chunkMelFrames(), 552);
  EXPECT_EQ(c.packedFrames(), 189);
  EXPECT_DOUBLE_EQ(c.chunkSeconds(), 5.12);
  EXPECT_DOUBLE_EQ(c.latencySeconds(), 5.36);
  // Everything not taken by the constructor keeps the preset value.
  EXPECT_EQ(c.predScoreThreshold, 0.25f);
  EXPECT_EQ(c.spkcacheSilFramesPerSpk, 1);
  EXPECT_EQ(c.modelFileName, "other.mlmodelc");
}

TEST(Tarvic3Error, DescriptionsPrefixTheMessage) {
  EXPECT_STREQ(Tarvic3Error::modelLoadFailed("x").what(), "Failed to load Tarvic 3 diarization model: x");
  EXPECT_STREQ(Tarvic3Error::inferenceFailed("y").what(), "Tarvic 3 diarization inference failed: y");
  EXPECT_STREQ(Tarvic3Error::invalidState("z").what(), "Invalid Tarvic 3 diarization state: z");
  // message() keeps only the caller's text, without the prefix that what() adds.
  EXPECT_EQ(Tarvic3Error::invalidState("z").message(), "z");
}

TEST(Tarvic3StreamingState, StartsEmptyAtFullSizes) {
  const Tarvic3StreamingState state(Tarvic3Config::c128SplitW8A8());
  // The buffers are allocated at full capacity: 264 cache rows and 40 FIFO rows, each 512 features
  // wide with 8 prediction columns. The lengths say that none of them is filled yet.
  EXPECT_EQ(state.spkcache.size(), 264u * 512);
  EXPECT_EQ(state.spkcachePreds.size(), 264u * 8);
  EXPECT_EQ(state.fifo.size(), 40u * 512);
  EXPECT_EQ(state.fifoPreds.size(), 40u * 8);
  EXPECT_EQ(state.spkcacheLength, 0);
  EXPECT_EQ(state.fifoLength, 0);
  EXPECT_FALSE(state.spkcacheCompressed);
}

}  // namespace
}  // namespace tarvic3
