// The streaming frontend and the diarizer driver: incremental mel frames equal
// a one-shot spectrogram of the whole stream, chunk windows, the final cut,
// bounded memory and error behaviour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "Fixtures.h"
#include "tarvic3/Tarvic3Diarizer.h"

namespace tarvic3 {
namespace {

// Every test uses this preset, and the frontend tests require it to produce exactly the 128-bin
// frames of oneShotFrames below.
const Tarvic3Config& preset() { return Tarvic3Config::c128SplitW8A8(); }

// A 300 Hz sine at 16 kHz plus Gaussian noise with standard deviation 0.05; the seed fixes the
// samples, so each seed gives the same audio on every run.
std::vector<float> speechLike(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> audio(count);
  for (size_t i = 0; i < count; ++i) {
    audio[i] = noise(random) + 0.4f * std::sin(2 * std::numbers::pi_v<float> * 300.0f * static_cast<float>(i) / 16000.0f);
  }
  return audio;
}

// Frame-major frames of one centred spectrogram over the whole pre-emphasised stream.
std::vector<float> oneShotFrames(const std::vector<float>& audio) {
  // For n samples this reference yields (n + 112) / 160 + 1 frames in integer division, the count
  // every expectation below uses; e.g. 40000 samples give 250 + 1 = 251 frames.
  AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 0, std::ldexp(1.0f, -24),
                          AudioMelSpectrogram::LogFloorMode::additive, false);
  return mel.computeFlatTransposed(audio, 0.0f).mel;
}

// Fixed pieces for "1", "160" and "16000", otherwise sizes of 1 to 5000 from a generator seeded
// with 42, so the "random" split is the same each run; the last piece is clipped so the sizes sum
// exactly to total.
std::vector<size_t> pieceSizes(const std::string& pattern, size_t total) {
  std::vector<size_t> sizes;
  std::mt19937 random(42);
  std::uniform_int_distribution<size_t> any(1, 5000);
  for (size_t done = 0; done < total;) {
    size_t next = pattern == "1" ? 1 : pattern == "160" ? 160 : pattern == "16000" ? 16000 : any(random);
    next = std::min(next, total - done);
    sizes.push_back(next);
    done += next;
  }
  return sizes;
}

TEST(StreamingFrontend, IncrementalFramesEqualTheOneShotSpectrogram) {
  const auto audio = speechLike(40000, 1);
  const auto expected = oneShotFrames(audio);
  // 251 frames of 128 values, frame-major.
  ASSERT_EQ(expected.size(), static_cast<size_t>((40000 + 112) / 160 + 1) * 128);
  for (const std::string pattern : {"1", "160", "16000", "random"}) {
    Tarvic3StreamingFrontend frontend(preset());
    size_t at = 0;
    for (size_t size : pieceSizes(pattern, audio.size())) {
      frontend.append(std::span<const float>(audio.data() + at, size));
      at += size;
      // Intermediate computes must not change the final frames; with one-sample appends the mel is
      // computed only when the samples so far are a multiple of 97, so it runs at irregular
      // offsets.
      if (pattern != "1" || at % 97 == 0) frontend.computeMel(false);
    }
    // Only the final call computes the frames at the very end of the stream, bringing the count up
    // to the one-shot 251.
    frontend.computeMel(true);
    EXPECT_EQ(frontend.melFramesComputed(), 251) << pattern;
    EXPECT_EQ(frontend.melCache(), expected) << "appends of " << pattern;
  }
}

TEST(StreamingFrontend, WindowsCutCoreAndRightContextWithAZeroTail) {
  const auto audio = speechLike(200000, 2);  // (200000 + 112) / 160 + 1 = 1251 frames at the end
  const auto expected = oneShotFrames(audio);
  struct Case {
    const char* name;
    Tarvic3Config config;
    std::vector<std::array<int, 4>> windows;  // start frame, length, leftOffset, rightOffset
  };
  // For 1251 frames: without left context the first window covers frames 0 to 1055 (32 of them
  // right context) and the last starts at 1024 with the remaining 227; with left context the last
  // starts 8 frames earlier, at 1016, with 1251 - 1016 = 235 frames.
  const std::vector<Case> cases = {
      {"no left context", preset(), {{0, 1056, 0, 32}, {1024, 227, 0, 0}}},
      {"one left context frame", Tarvic3Config(128, 1, 4, 40, 264, 40, preset().modelFileName, true),
       {{0, 1056, 0, 32}, {1016, 235, 8, 0}}},
  };
  for (const auto& c : cases) {
    Tarvic3StreamingFrontend frontend(c.config);
    frontend.append(audio);
    // Non-final windows are drained first, then the final pass adds the last, shorter window.
    std::vector<Tarvic3StreamingFrontend::Window> windows;
    while (auto window = frontend.nextChunk(false)) windows.push_back(*window);
    while (auto window = frontend.nextChunk(true)) windows.push_back(*window);
    ASSERT_EQ(windows.size(), c.windows.size()) << c.name;
    // Each window holds chunkMelFrames() frames of 128 values whatever its real length.
    const size_t windowValues = static_cast<size_t>(c.config.chunkMelFrames()) * 128;
    for (size_t w = 0; w < windows.size(); ++w) {
      const auto [start, length, left, right] = c.windows[w];
      EXPECT_EQ(windows[w].length, length) << c.name << " window " << w;
      EXPECT_EQ(windows[w].leftOffset, left) << c.name;
      EXPECT_EQ(windows[w].rightOffset, right) << c.name;
      ASSERT_EQ(windows[w].features.size(), windowValues);
      std::vector<float> wanted(expected.begin() + start * 128, expected.begin() + (start + length) * 128);
      // Values past the window's length are expected as zeros.
      wanted.resize(windowValues, 0.0f);
      EXPECT_EQ(windows[w].features, wanted) << c.name << " window " << w;
    }
    // Once the final windows are drained, nothing more is offered.
    EXPECT_FALSE(frontend.nextChunk(true));
  }
}

Tarvic3Diarizer testDiarizer(nlohmann::json manifest = nlohmann::json::object()) {
  // A diarizer over the tone-driven test model; the manifest can inject behaviour such as failing
  // at a given call.
  return Tarvic3Diarizer(preset(), testing::testModels(preset(), TestModel::toneProjection(), std::move(manifest)));
}

// Sums the frame counts of chunk results, checking each carries 8 probabilities per frame.
long rows(const std::vector<Tarvic3ChunkResult>& results) {
  long total = 0;
  for (const auto& r : results) {
    EXPECT_EQ(r.probabilities.size(), static_cast<size_t>(r.frameCount) * 8);
    total += r.frameCount;
  }
  return total;
}

TEST(Tarvic3Diarizer, OneSecondGivesOneRowPerFrameHoweverItIsAppended) {
  const auto audio = speechLike(16000, 3);
  std::vector<float> first;
  for (const std::string pattern : {"1", "160", "16000"}) {
    auto diarizer = testDiarizer();
    std::vector<float> probabilities;
    size_t at = 0;
    for (size_t size : pieceSizes(pattern, audio.size())) {
      diarizer.appendAudio(std::span<const float>(audio.data() + at, size));
      at += size;
      // One second never completes the first chunk, which needs 169056 samples (see the next
      // test), so processing mid-stream must return nothing.
      if (at % 1600 == 0) {
        EXPECT_TRUE(diarizer.processBufferedAudio().empty());
      }
    }
    // Only finishing yields rows: (16000 + 112) / 160 + 1 = 101 frames, whatever the split.
    const auto results = diarizer.finishStream();
    EXPECT_EQ(rows(results), 101) << pattern;
    EXPECT_EQ(diarizer.streamedFrameCount(), 101);
    for (const auto& r : results) probabilities.insert(probabilities.end(), r.probabilities.begin(), r.probabilities.end());
    // The first split's probabilities become the reference, so all three splits must agree
    // exactly.
    if (first.empty()) first = probabilities;
    EXPECT_EQ(probabilities, first) << pattern;
  }
}

TEST(Tarvic3Diarizer, FirstChunkNeedsCoreAndRightContext) {
  auto diarizer = testDiarizer();
  const auto audio = speechLike(169056, 4);
  // 169055 samples leave the first chunk one sample short; the 169056th completes its core and
  // right context and yields exactly 1024 rows.
  diarizer.appendAudio(std::span<const float>(audio.data(), 169055));
  EXPECT_TRUE(diarizer.processBufferedAudio().empty());
  diarizer.appendAudio(std::span<const float>(audio.data() + 169055, 1));
  const auto results = diarizer.processBufferedAudio();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].frameCount, 1024);
  // A chunk already returned is not offered again.
  EXPECT_TRUE(diarizer.processBufferedAudio().empty());
}

TEST(Tarvic3Diarizer, FinishingCutsTheLastChunkToTheStreamsFrames) {
  for (size_t samples : {size_t{0}, size_t{1}, size_t{169056}, size_t{48000}, size_t{400000}}) {
    auto diarizer = testDiarizer();
    diarizer.appendAudio(speechLike(samples, 5));
    long total = rows(diarizer.processBufferedAudio());
    total += rows(diarizer.finishStream());
    // By the frame formula 0 samples give 0 frames, 1 gives 1, 48000 give 301 and 400000 give
    // 2501.
    const long frames = samples == 0 ? 0 : static_cast<long>((samples + 112) / 160 + 1);
    EXPECT_EQ(total, frames) << samples;
    EXPECT_EQ(diarizer.streamedFrameCount(), frames) << samples;
    EXPECT_EQ(diarizer.frontend().melFramesComputed(), frames) << samples;
    // Finishing is final: a second finish is empty and a later append throws std::logic_error.
    EXPECT_TRUE(diarizer.finishStream().empty()) << "a second finish returns nothing";
    EXPECT_THROW(diarizer.appendAudio(std::vector<float>(1)), std::logic_error);
  }
}

TEST(Tarvic3Diarizer, ResetStartsAFreshStream) {
  auto diarizer = testDiarizer();
  const auto audio = speechLike(200000, 6);
  diarizer.appendAudio(audio);
  const auto before = diarizer.processBufferedAudio();
  diarizer.finishStream();
  // reset after finishing clears the streamed frame count and speaker cache and accepts appends
  // again; the same audio must then give identical first-chunk probabilities.
  diarizer.reset();
  EXPECT_EQ(diarizer.streamedFrameCount(), 0);
  EXPECT_EQ(diarizer.state().spkcacheLength, 0);
  diarizer.appendAudio(audio);
  const auto after = diarizer.processBufferedAudio();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].probabilities, before[0].probabilities);
}

TEST(Tarvic3Diarizer, AFailedChunkKeepsEarlierProgressAndIsNotOfferedAgain) {
  // The model fails on its second call, so the first chunk succeeds and the second throws
  // ModelError.
  auto diarizer = testDiarizer({{"fail_at_call", 2}});
  diarizer.appendAudio(speechLike(480000, 7));  // 30 s: two complete chunks
  EXPECT_THROW(diarizer.processBufferedAudio(), ModelError);
  EXPECT_EQ(diarizer.streamedFrameCount(), 1024);
  EXPECT_EQ(diarizer.state().spkcacheLength, 88);
  // The failed window is consumed: the next core starts at frame 2048, beyond it, and processing
  // again returns nothing.
  EXPECT_EQ(diarizer.frontend().nextCoreMel(), 2048);
  EXPECT_TRUE(diarizer.processBufferedAudio().empty());
  // The last 953 frames come as 120 encoder rows; the cut compares with the
  // frames reported so far, which lack the lost window, so nothing is cut.
  const auto rest = diarizer.finishStream();
  // 480000 samples give 3001 frames and 3001 - 2048 = 953 remain; 120 rows of 8 are 960, so rows
  // must report 960, 7 more than the stream holds.
  EXPECT_EQ(rows(rest), 120 * 8);
}

TEST(Tarvic3Diarizer, MemoryStaysBoundedOverALongStream) {
  auto diarizer = testDiarizer();
  const auto block = speechLike(160000, 8);
  size_t largestAudio = 0, largestMel = 0;
  // 60 blocks of 160000 samples, processing after each and tracking the largest buffers seen.
  for (int i = 0; i < 60; ++i) {  // ten minutes in 10-second blocks
    diarizer.appendAudio(block);
    diarizer.processBufferedAudio();
    largestAudio = std::max(largestAudio, diarizer.frontend().bufferedSamples());
    largestMel = std::max(largestMel, diarizer.frontend().melCache().size() / 128);
  }
  // Buffered audio must stay within one block plus a hop and the mel cache within 1056 + 1000
  // frames, which needs consumed samples and frames to be dropped as chunks complete.
  EXPECT_LE(largestAudio, 160000u + 160u);
  EXPECT_LE(largestMel, 1056u + 1000u);
}

TEST(Tarvic3Diarizer, TestModelSpeakerFollowsItsTone) {
  // Speaker 2 answers a tone at 1400 Hz; 4 s of tone after 2 s of silence.
  std::vector<float> audio(16000 * 6, 0.0f);
  for (size_t i = 32000; i < audio.size(); ++i) {
    audio[i] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * TestModel::toneHz(2) * static_cast<float>(i) / 16000.0f);
  }
  auto diarizer = testDiarizer();
  diarizer.appendAudio(audio);
  std::vector<float> probabilities;
  for (const auto& r : diarizer.finishStream()) probabilities.insert(probabilities.end(), r.probabilities.begin(), r.probabilities.end());
  const long frames = static_cast<long>(probabilities.size() / 8);
  // Exactly one turn is expected, for speaker 2, from about 2 s to the 6 s end of the audio.
  const auto turns = Tarvic3Diarizer::segments(probabilities, frames, 8, 0.5f, 0.01f, 0.2f);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].speakerIndex, 2);
  EXPECT_NEAR(turns[0].startSeconds, 2.0f, 0.1f);
  EXPECT_NEAR(turns[0].endSeconds, 6.0f, 0.1f);
}

}  // namespace
}  // namespace tarvic3
