/*
 * Exercises Tarvic3Models. It loads a model directory with its two side files and checks the error
 * text for each broken piece. It also covers runSplit, which projects a chunk of mel frames to
 * embeddings, packs cache, FIFO and chunk rows into one input with an attention bias and an output
 * mask, and reads the predictions back. Further tests check that floats reads any array layout as
 * dense row-major values, and that Float16 rounds to nearest even. The RunSplit fixture gives its
 * tests one seeded projection and chunk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "Fixtures.h"
#include "tarvic3/Float16.h"

namespace tarvic3 {
namespace {

using testing::TempDir;
using testing::writeBytes;

const Tarvic3Config& preset() { return Tarvic3Config::c128SplitW8A8(); }

// Returns the exception text, or "loaded" on success, so a case that should fail reports a
// readable mismatch instead of an uncaught exception.
std::string loadError(const std::filesystem::path& directory) {
  try {
    Tarvic3Models::load(preset(), directory, ComputeUnits::all);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "loaded";
}

TEST(Tarvic3ModelsLoad, LoadsTheTestModelDirectory) {
  TempDir dir;
  TestModel::writeDirectory(dir.path(), preset().modelFileName);
  const auto models = Tarvic3Models::load(preset(), dir.path(), ComputeUnits::all);
  EXPECT_EQ(models.silenceEmbedding(), std::vector<float>(512, -1.0f));
  EXPECT_EQ(models.preEncodeProjection(), TestModel::toneProjection());
  // 436 packed rows = 264 cache + 40 FIFO + 132 chunk rows. The 10 ms backing has 8 rows per
  // packed row: 436 × 8 = 3488.
  EXPECT_EQ(models.packedArray().shape(), (std::vector<long>{1, 436, 512}));
  EXPECT_EQ(models.attnBiasArray().shape(), (std::vector<long>{1, 1, 1, 436}));
  EXPECT_EQ(models.outputMaskArray().shape(), (std::vector<long>{1, 436, 1}));
  EXPECT_EQ(models.predsBacking().shape(), (std::vector<long>{1, 436, 8}));
  EXPECT_EQ(models.hiresBacking().shape(), (std::vector<long>{1, 3488, 8}));
  // The prediction backings are float16, so every result passes through half precision.
  EXPECT_EQ(models.predsBacking().dataType(), MultiArrayDataType::float16);
}

TEST(Tarvic3ModelsLoad, ErrorTextsForEachBrokenPiece) {
  const std::string prefix = "Failed to load Tarvic 3 diarization model: ";
  const std::string silenceText = prefix + "learnable_sil_emb.bin missing or not 512 floats";
  const std::string projectionText = prefix + "pre_encode_proj_t.bin missing or not [1024,512] floats";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> breakIt;
    std::string expected;  // "<dir>" stands for the directory path
  };
  // The silence file must be 512 × 4 = 2048 bytes, so 2044 and 2052 bytes are one float short and
  // one float over. The projection must be 1024 × 512 × 4 = 2097152 bytes, so 2097148 is one float
  // short. The manifest errors carry no load prefix.
  const std::vector<Case> cases = {
      {"no model directory", [](auto& d) { std::filesystem::remove_all(d / preset().modelFileName); },
       prefix + "Tarvic3Diarizer_c128_split_w8a8.mlmodelc not found in <dir>"},
      {"silence file missing", [](auto& d) { std::filesystem::remove(d / "learnable_sil_emb.bin"); }, silenceText},
      {"silence file 2044 bytes", [](auto& d) { writeBytes(d / "learnable_sil_emb.bin", 2044); }, silenceText},
      {"silence file 2052 bytes", [](auto& d) { writeBytes(d / "learnable_sil_emb.bin", 2052); }, silenceText},
      {"projection missing", [](auto& d) { std::filesystem::remove(d / "pre_encode_proj_t.bin"); }, projectionText},
      {"projection one float short", [](auto& d) { writeBytes(d / "pre_encode_proj_t.bin", 2097148); }, projectionText},
      {"projection unreadable",
       [](auto& d) {
         // A directory placed where the projection file belongs exists but cannot be read as
         // floats.
         std::filesystem::remove(d / "pre_encode_proj_t.bin");
         std::filesystem::create_directory(d / "pre_encode_proj_t.bin");
       },
       projectionText},
      {"manifest names an unknown runtime",
       [](auto& d) { std::ofstream(d / preset().modelFileName / "model.json") << R"({"runtime": "nope"})"; },
       "model runtime \"nope\" of <dir>/Tarvic3Diarizer_c128_split_w8a8.mlmodelc is not available in this build"},
      {"manifest missing", [](auto& d) { std::filesystem::remove(d / preset().modelFileName / "model.json"); },
       "model manifest <dir>/Tarvic3Diarizer_c128_split_w8a8.mlmodelc/model.json could not be read"},
  };
  // Each case starts from a fresh, complete directory, so that only one piece is broken at a time.
  for (const auto& c : cases) {
    TempDir dir;
    TestModel::writeDirectory(dir.path(), preset().modelFileName);
    c.breakIt(dir.path());
    std::string expected = c.expected;
    // 5 is the length of the "<dir>" placeholder, which is replaced by the real temporary path.
    if (auto at = expected.find("<dir>"); at != std::string::npos) expected.replace(at, 5, dir.path().string());
    EXPECT_EQ(loadError(dir.path()), expected) << c.name;
  }
}

TEST(Tarvic3ModelsLoad, ModelMissingBeforeSideFilesAndTrailingSlashDropped) {
  TempDir dir;  // empty: the model is reported first
  // The path is passed in with a trailing slash, but the expected message shows it without one.
  EXPECT_EQ(loadError(dir.path().string() + "/"),
            "Failed to load Tarvic 3 diarization model: Tarvic3Diarizer_c128_split_w8a8.mlmodelc not found in " +
                dir.path().string());
}

class RunSplit : public ::testing::Test {
 protected:
  // Seed 5 makes the projection and the chunk identical on every run. The chunk values are scaled
  // by 100 so that they lie in ±1.
  RunSplit() : projection(1024 * 512) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-0.01f, 0.01f);
    for (auto& v : projection) v = value(random);
    for (auto& v : chunk) v = value(random) * 100;
  }
  std::vector<float> projection;
  // One full chunk: 1056 mel frames of 128 bins each, stored frame by frame.
  std::vector<float> chunk = std::vector<float>(1056 * 128);
};

TEST_F(RunSplit, ProjectionIsTheStackedMelRowsTimesTheMatrix) {
  auto model = std::make_shared<testing::CapturingModel>();
  Tarvic3Models models(preset(), model, std::vector<float>(512), projection);
  const auto output = models.runSplit(chunk, 1056, Tarvic3StreamingState(preset()), preset());
  ASSERT_EQ(output.chunkEmbeddings.size(), 132u * 512);
  // Each embedding row is 8 consecutive mel frames (8 × 128 = 1024 values) times the 1024 × 512
  // projection, so 1056 frames give 132 rows. The sampled rows include the first and the last.
  for (int row : {0, 1, 77, 131}) {
    for (int column : {0, 5, 511}) {
      double expected = 0;
      for (int k = 0; k < 1024; ++k) {
        // The reference is summed in double, and the 1e-4 tolerance absorbs float32 accumulation
        // differences.
        expected += static_cast<double>(chunk[static_cast<size_t>(row * 1024 + k)]) * projection[static_cast<size_t>(k * 512 + column)];
      }
      EXPECT_NEAR(output.chunkEmbeddings[static_cast<size_t>(row * 512 + column)], expected, 1e-4) << row << "," << column;
    }
  }
}

TEST_F(RunSplit, PacksCacheFifoAndChunkRowsWithBiasAndMask) {
  struct Case {
    int cacheRows, fifoRows, chunkLength, encLen;
  };
  // Mel frames map to encoder rows rounded up by eights: 1 → 1, 9 → 2, 17 → 3, 1056 → 132. The
  // full case fills all 436 packed rows and leaves no padding.
  const std::vector<Case> cases = {{0, 0, 1056, 132}, {0, 0, 1, 1}, {0, 0, 9, 2}, {264, 40, 1056, 132}, {5, 3, 17, 3}};
  for (const auto& c : cases) {
    auto model = std::make_shared<testing::CapturingModel>();
    Tarvic3Models models(preset(), model, std::vector<float>(512), projection);
    Tarvic3StreamingState state(preset());
    state.spkcacheLength = c.cacheRows;
    state.fifoLength = c.fifoRows;
    // Distinct positive cache values and negative FIFO values make any row copied from the wrong
    // buffer or offset show up.
    for (size_t i = 0; i < state.spkcache.size(); ++i) state.spkcache[i] = 1000.0f + static_cast<float>(i);
    for (size_t i = 0; i < state.fifo.size(); ++i) state.fifo[i] = -1000.0f - static_cast<float>(i);
    const auto output = models.runSplit(chunk, c.chunkLength, state, preset());
    EXPECT_EQ(output.chunkLength, c.encLen);
    EXPECT_EQ(output.chunkEmbeddings.size(), 132u * 512) << "always every chunk row";

    const auto& call = model->calls.at(0);
    // Rows are packed cache first, then FIFO, then the valid chunk rows; every row after those is
    // zero padding.
    const int valid = c.cacheRows + c.fifoRows + c.encLen;
    for (int r = 0; r < 436; ++r) {
      const float* row = call.packed.data() + r * 512;
      const float* expected = r < c.cacheRows ? state.spkcache.data() + r * 512
                              : r < c.cacheRows + c.fifoRows ? state.fifo.data() + (r - c.cacheRows) * 512
                              : r < valid ? output.chunkEmbeddings.data() + (r - c.cacheRows - c.fifoRows) * 512
                                          : nullptr;
      // Every 73rd column is sampled (0, 73, …, 511), which includes the first and the last
      // column.
      for (int d = 0; d < 512; d += 73) ASSERT_EQ(row[d], expected ? expected[d] : 0.0f) << "row " << r;
      // Padding rows get a -30000 bias and a 0 mask; valid rows get 0 and 1.
      ASSERT_EQ(call.attnBias[static_cast<size_t>(r)], r < valid ? 0.0f : -30000.0f) << r;
      ASSERT_EQ(call.outputMask[static_cast<size_t>(r)], r < valid ? 1.0f : 0.0f) << r;
    }
  }
}

TEST_F(RunSplit, ReadsFloat16BackingsFloat32ArraysAndAnAbsentOutput) {
  Tarvic3StreamingState state(preset());
  state.spkcacheLength = 2;
  state.spkcache[0 * 512 + 3] = 0.25f;   // p = 0.75 for speaker 3 on row 0
  state.spkcache[1 * 512 + 0] = -0.125f;  // p = 0.375 for speaker 0 on row 1
  for (const char* outputs : {"backings", "float32"}) {
    // Runs with each of the two test-model output settings, "backings" and "float32"; both must
    // give the same values.
    Tarvic3Models models = testing::testModels(preset(), std::vector<float>(1024 * 512, 0.0f), {{"outputs", outputs}});
    const auto output = models.runSplit(chunk, 16, state, preset());  // 2 chunk rows at p = 0.5
    ASSERT_EQ(output.predictions.size(), 436u * 8);
    ASSERT_EQ(output.highResPredictions.size(), 3488u * 8);
    EXPECT_EQ(output.predictions[0 * 8 + 3], 0.75f) << outputs;
    EXPECT_EQ(output.predictions[1 * 8 + 0], 0.375f) << outputs;
    // With 2 cache rows and an empty FIFO, packed row 2 is the first chunk row.
    EXPECT_EQ(output.predictions[2 * 8 + 5], 0.5f) << outputs;
    EXPECT_EQ(output.predictions[4 * 8 + 5], 0.0f) << outputs << ": padding rows are masked";
    // The 10 ms rows 8 to 15 are the eight subdivisions of packed row 1, whose speaker 0 has p =
    // 0.375.
    for (int u = 0; u < 8; ++u) EXPECT_EQ(output.highResPredictions[static_cast<size_t>((8 + u) * 8 + 0)], 0.375f);
  }

  // Without "speaker_preds_10ms" the backing's current contents come back.
  auto model = std::make_shared<testing::CapturingModel>();
  model->returnHighRes = false;
  Tarvic3Models models(preset(), model, std::vector<float>(512), projection);
  // The first call sees a fresh backing that is still all zeros.
  EXPECT_EQ(models.runSplit(chunk, 1056, state, preset()).highResPredictions, std::vector<float>(3488 * 8, 0.0f));
  model->returnHighRes = true;
  models.runSplit(chunk, 1056, state, preset());
  model->returnHighRes = false;
  // The previous call left 0.75 in the backing, so the backing persists across runSplit calls on
  // one Tarvic3Models.
  EXPECT_EQ(models.runSplit(chunk, 1056, state, preset()).highResPredictions, std::vector<float>(3488 * 8, 0.75f));
}

TEST_F(RunSplit, ModelErrorsPassThroughUnchanged) {
  // With fail_at_call set to 1, the test model's first prediction throws.
  Tarvic3Models models = testing::testModels(preset(), projection, {{"fail_at_call", 1}});
  try {
    models.runSplit(chunk, 1056, Tarvic3StreamingState(preset()), preset());
    FAIL() << "no error";
  } catch (const ModelError& error) {
    EXPECT_STREQ(error.what(), "test model: prediction 1 failed as configured");
  }
}

TEST(Tarvic3ModelsFloats, EveryLayoutReadsAsDenseRowMajor) {
  auto fill = [](MultiArray& array) {
    // Values are set by logical element index, so a dense row-major read must give i × 0.5 at
    // position i, whatever the strides are.
    for (long i = 0; i < array.count(); ++i) array.set(i, static_cast<double>(i) * 0.5);
  };
  auto expected = [](long count) {
    std::vector<float> values(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) values[static_cast<size_t>(i)] = static_cast<float>(i) * 0.5f;
    return values;
  };
  struct Case {
    const char* name;
    MultiArray array;
  };
  // The layouts include padded rows (row stride 8 for 4 columns), a leading stride that is not
  // contiguous, a column stride of 2, and float16 and float64 element types.
  std::vector<Case> cases = {
      {"contiguous float32", MultiArray({1, 6, 4}, MultiArrayDataType::float32)},
      {"padded rows float32", MultiArray({1, 1, 6, 4}, {48, 48, 8, 1}, MultiArrayDataType::float32)},
      {"contiguous 3-d float32 with a leading 2", MultiArray({2, 3, 4}, MultiArrayDataType::float32)},
      {"strided leading dimension", MultiArray({2, 3, 4}, {16, 4, 1}, MultiArrayDataType::float32)},
      {"column stride 2", MultiArray({1, 6, 4}, {48, 8, 2}, MultiArrayDataType::float32)},
      {"float16", MultiArray({1, 6, 4}, MultiArrayDataType::float16)},
      {"float64", MultiArray({1, 6, 4}, MultiArrayDataType::float64)},
      {"one dimension", MultiArray({24}, MultiArrayDataType::float32)},
  };
  for (auto& c : cases) {
    fill(c.array);
    EXPECT_EQ(Tarvic3Models::floats(c.array), expected(c.array.count())) << c.name;
  }
}

TEST(Float16, ConvertsBothWaysWithRoundingToNearestEven) {
  struct Case {
    float value;
    uint16_t bits;
  };
  // The cases cover signed zero, the largest finite half (65504), the smallest subnormal 2⁻²⁴ and
  // the smallest normal 2⁻¹⁴. 1 + 2⁻¹¹ lies halfway between 0x3c00 and 0x3c01 and goes to the even
  // 0x3c00; 1 + 3·2⁻¹¹ lies halfway between 0x3c01 and 0x3c02 and goes to 0x3c02. 1e6 overflows to
  // infinity.
  const std::vector<Case> cases = {{0.0f, 0x0000}, {-0.0f, 0x8000}, {1.0f, 0x3c00}, {0.5f, 0x3800},
                                   {-2.0f, 0xc000}, {65504.0f, 0x7bff}, {0.375f, 0x3600},
                                   {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -14), 0x0400},
                                   {1.0f + std::ldexp(1.0f, -11), 0x3c00},  // tie goes to even
                                   {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02}, {1e6f, 0x7c00}};
  for (const auto& c : cases) {
    EXPECT_EQ(Float16::fromFloat(c.value), c.bits) << c.value;
  }
  // Every non-negative finite half pattern below infinity (0x7c00) must survive a round trip
  // through float exactly.
  for (uint32_t bits = 0; bits < 0x7c00; ++bits) {
    ASSERT_EQ(Float16::fromFloat(Float16::toFloat(static_cast<uint16_t>(bits))), bits);
  }
  EXPECT_TRUE(std::isinf(Float16::toFloat(0x7c00)));
  EXPECT_TRUE(std::isnan(Float16::toFloat(0x7e00)));
}

}  // namespace
}  // namespace tarvic3
