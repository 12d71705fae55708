// The take's timeline on a manual clock: window pacing and catch-up, stereo
// windows, the FIFOs, the final drain, the start check's conditions; and the
// writer's bit-rate negotiation.
#include <gtest/gtest.h>

#include <algorithm>

#include "helper/meeting/RecorderTimeline.h"
#include "helper/meeting/RecorderWriter.h"
#include "helper/meeting/SampleFifo.h"
#include "platform/shared/AudioCodecs.h"

namespace orvik {
namespace {

using namespace platform;
// One millisecond on the manual clock, which counts in units a million times finer; every clock
// advance in these tests is written as a multiple of it.
constexpr uint64_t kMs = 1'000'000;

// Writer input that records every buffer appended to it; `ready` is what it reports from
// isReadyForMoreMediaData, so a test can flip it to false to make the timeline stop emitting.
class RecordingInput final : public AssetWriterInput {
 public:
  bool ready = true;
  std::vector<SampleBuffer> appended;
  bool finished = false;
  void setExpectsMediaDataInRealTime(bool) override {}
  bool isReadyForMoreMediaData() override { return ready; }
  bool append(const SampleBuffer& buffer) override {
    appended.push_back(buffer);
    return true;
  }
  void markAsFinished() override { finished = true; }
};

// Writer double that refuses the bit rates listed in `refusedRates` and fails startWriting while a
// shared failure budget lasts; status is always Completed and finishWriting runs its completion at
// once.
class RecordingWriter final : public AssetWriter {
 public:
  std::vector<int> refusedRates;
  // Points at the owning RecordingWriters' counter, so the failure budget is shared by every
  // writer that factory creates; it stays null until createWriter sets it.
  int* startFailures = nullptr;
  std::shared_ptr<RecordingInput> input;
  bool canApplyOutputSettings(const AudioSettings& s) override {
    // Settings without a bit rate are compared as 0, so they are refused only if 0 is listed.
    return std::find(refusedRates.begin(), refusedRates.end(), s.bitRate.value_or(0)) == refusedRates.end();
  }
  void setMovieFragmentInterval(CMTime) override {}
  std::shared_ptr<AssetWriterInput> makeAudioInput(const AudioSettings&) override {
    input = std::make_shared<RecordingInput>();
    return input;
  }
  bool canAddInput(const std::shared_ptr<AssetWriterInput>&) override { return true; }
  void addInput(const std::shared_ptr<AssetWriterInput>&) override {}
  // The counter is read and then decremented: with a budget of 1, the first call sees 1 and fails,
  // leaving 0, and the next call sees 0 and succeeds.
  bool startWriting() override { return (*startFailures)-- <= 0; }
  void startSession(CMTime) override {}
  AssetWriterStatus status() override { return AssetWriterStatus::Completed; }
  std::optional<AssetWriterError> error() override { return std::nullopt; }
  void finishWriting(std::function<void()> completion) override { completion(); }
};

// Writer factory that hands each new RecordingWriter the current refused rates and failure budget
// and keeps the newest one in `last`; sample buffers come from the real factory, so their samples
// and presentation times are the timeline's own.
class RecordingWriters final : public AssetWriters {
 public:
  std::vector<int> refusedRates;
  int startFailures = 0;  // of the next writers to start
  std::shared_ptr<RecordingWriter> last;
  std::shared_ptr<AssetWriters> real = makeAssetWriters();
  AssetWriterCreation createWriter(const std::string&) override {
    last = std::make_shared<RecordingWriter>();
    last->refusedRates = refusedRates;
    last->startFailures = &startFailures;
    return {last, {}};
  }
  std::optional<SampleBuffer> makeSampleBuffer(const AudioFormat& f, const float* s, uint32_t n, CMTime p,
                                               CMTime d) override {
    return real->makeSampleBuffer(f, s, n, p, d);
  }
};

// Offers a chosen list of AAC bit rates; everything else is the real thing.
class OfferingConversion final : public AudioConversion {
 public:
  // A nullopt here stands for an encoder that reports no list of rates at all.
  std::optional<std::vector<int>> offered = std::vector<int>{96000};
  std::shared_ptr<AudioConversion> real = makeAudioConversion();
  std::optional<AudioFormat> makePCMFormat(CommonFormat c, double r, uint32_t n, bool i) override {
    return real->makePCMFormat(c, r, n, i);
  }
  std::optional<AudioFormat> makeFormat(const AudioSettings& s) override { return real->makeFormat(s); }
  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) override {
    if (to.formatID != kAudioFormatMPEG4AAC) return real->makeConverter(from, to);
    struct Query final : AudioConverter {
      std::optional<std::vector<int>> rates;
      ConverterOutputStatus convert(const float*, uint32_t, PCMBuffer&, std::string&) override {
        return ConverterOutputStatus::Error;
      }
      std::optional<std::vector<int>> applicableEncodeBitRates() const override { return rates; }
    };
    auto query = std::make_unique<Query>();
    query->rates = offered;
    return query;
  }
  std::optional<PCMBuffer> makePCMBuffer(const AudioFormat& f, uint32_t n) override { return real->makePCMBuffer(f, n); }
};

// Wires a RecorderWriter to the fake writers and conversion, and a RecorderTimeline to the manual
// clock and to four callbacks that collect output lines, log lines, end statuses and rebuild
// reasons.
class RecorderTimelineTest : public ::testing::Test {
 protected:
  // openWriter reports success as nullopt and failure as a message, so both asserts must hold
  // before a test can count on a running take.
  void startTimeline() {
    ASSERT_EQ(timeline.openWriter(), std::nullopt);
    ASSERT_TRUE(timeline.begin());
  }
  // One 50 ms tick, with 50 ms of audio from the inputs that are live.
  void step(bool system, bool mic, float level = 0.1f) {
    if (system) timeline.enqueue(std::vector<float>(800, level), false);
    if (mic) timeline.enqueue(std::vector<float>(800, level), true);
    clock.advance(50 * kMs);
    timeline.tick();
  }
  // Valid only after openWriter, because `last` and its input exist only once a writer has been
  // created and its audio input made.
  const std::vector<SampleBuffer>& appended() const { return writers.last->input->appended; }
  // Counts lines that contain `text` anywhere, so a test can match one field of a longer status
  // line.
  static int count(const std::vector<std::string>& lines, const std::string& text) {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  OfferingConversion conversion;
  RecordingWriters writers;
  // The clock starts at 1000 ms rather than 0.
  support::ManualClock clock{1000 * kMs};
  std::vector<std::string> out, log, rebuilds;
  std::vector<int> ended;
  // The path goes only to the fake writer factory, which ignores it.
  RecorderWriter writer{"/tmp/orvik-timeline-unused.m4a", writers, conversion};
  RecorderTimeline timeline{writer,
                            {&clock, [this](const std::string& line) { out.push_back(line); },
                             [this](const std::string& line) { log.push_back(line); },
                             [this](int status) { ended.push_back(status); },
                             [this](std::string reason) { rebuilds.push_back(std::move(reason)); }}};
};

TEST_F(RecorderTimelineTest, WindowsFollowWallClockAndCatchUpAtMost200PerTick) {
  startTimeline();
  EXPECT_EQ(out, std::vector<std::string>{"ready"});
  EXPECT_EQ(log, std::vector<std::string>{"encoding AAC at 96000 bps; the encoder offers [96000]"});
  // 20 s of lateness makes 400 windows of 50 ms due, but one tick emits at most 200 of them, so it
  // takes two ticks to catch up.
  clock.advance(20'000 * kMs);  // a tick 20 s late
  timeline.tick();
  EXPECT_EQ(timeline.tally().total, 200);
  timeline.tick();
  EXPECT_EQ(timeline.tally().total, 400);
  writers.last->input->ready = false;
  timeline.tick();
  EXPECT_EQ(timeline.tally().total, 400) << "a writer that is not ready makes the tick give up";
  ASSERT_EQ(appended().size(), 400u);
  // Window 399 starts at 399 × 800 samples on the 16000 timescale, that is 19.95 s into the take.
  EXPECT_EQ(appended()[399].presentationTime.value, 399 * 800);
  EXPECT_EQ(appended()[399].presentationTime.timescale, 16000);
}

// Audio queued and time passed before begin produce no windows and not even the "ready" line.
TEST_F(RecorderTimelineTest, NothingIsEmittedBeforeTheTakeBegins) {
  timeline.enqueue(std::vector<float>(800, 0.5f), false);
  clock.advance(1000 * kMs);
  timeline.tick();
  EXPECT_EQ(timeline.tally().total, 0);
  EXPECT_TRUE(out.empty());
}

// Each window is interleaved stereo: even indexes hold the system side and odd indexes the
// microphone; -3.0 is clamped to -1.0. The 100 ms advance makes two windows due, and the second
// holds the single leftover system sample followed by silence.
TEST_F(RecorderTimelineTest, StereoWindowsKeepTheSidesApartAndClamp) {
  startTimeline();
  timeline.enqueue(std::vector<float>(800, 0.25f), false);
  timeline.enqueue(std::vector<float>(800, -3.0f), true);
  timeline.enqueue({0.5f}, false);
  clock.advance(100 * kMs);
  timeline.tick();
  ASSERT_EQ(appended().size(), 2u);
  EXPECT_EQ(appended()[0].samples[0], 0.25f);
  EXPECT_EQ(appended()[0].samples[1], -1.0f);
  EXPECT_EQ(appended()[1].samples[0], 0.5f);
  EXPECT_EQ(appended()[1].samples[2], 0.0f) << "a short FIFO is padded with silence";
  EXPECT_EQ(appended()[1].samples[1], 0.0f);
  // Both windows have audible system audio, only the first has audible microphone audio, and
  // `audible` counts windows with either.
  EXPECT_EQ(timeline.tally().systemAudible, 2);
  EXPECT_EQ(timeline.tally().micAudible, 1);
  EXPECT_EQ(timeline.tally().audible, 2);
}

// The FIFO holds 30 s at 16000 Hz, 480000 samples; after 40 s of pushes the first 10 s are
// dropped, so the oldest sample is second 10. After one sample is pulled, 479999 real ones remain
// and the last of the 480000 pulled is padding.
TEST_F(RecorderTimelineTest, AFifoKeepsTheNewest30Seconds) {
  SampleFifo fifo;
  for (int second = 0; second < 40; ++second) fifo.push(std::vector<float>(16000, float(second)));
  ASSERT_EQ(fifo.size(), 480000u);
  EXPECT_EQ(fifo.pull(1), std::vector<float>{10.0f});
  auto rest = fifo.pull(480000);
  EXPECT_EQ(rest[479998], 39.0f);
  EXPECT_EQ(rest[479999], 0.0f) << "padded past the end";
  EXPECT_TRUE(fifo.empty());
}

// With no input at all, 1200 ms still yields 24 silent windows; a second finish changes nothing,
// as the single end status 0 shows.
TEST_F(RecorderTimelineTest, ASilentTakeStillFillsItsTime) {
  startTimeline();
  clock.advance(1200 * kMs);
  timeline.tick();
  timeline.finish();
  timeline.finish();
  EXPECT_EQ(out, (std::vector<std::string>{"ready", "audible audible_ms=0 total_ms=1200 sys_ms=0 mic_ms=0 "
                                                    "elapsed_ms=1200 stalled_ms=0"}));
  EXPECT_EQ(ended, std::vector<int>{0});
  EXPECT_TRUE(writers.last->input->finished);
}

// 60 ms makes one window due, but the drain also flushes the 2000 queued samples, rounded up to
// three windows, so total_ms is 150 while elapsed_ms stays 60.
TEST_F(RecorderTimelineTest, TheDrainEmitsWhatIsDueAndWhatIsWaiting) {
  startTimeline();
  timeline.enqueue(std::vector<float>(2000, 0.1f), false);  // 2.5 windows waiting
  clock.advance(60 * kMs);                                    // 1 window due
  timeline.finish();
  EXPECT_EQ(appended().size(), 3u);
  EXPECT_EQ(count(out, "total_ms=150 "), 1);
  EXPECT_EQ(count(out, "elapsed_ms=60 "), 1);
}

// Finishing after openWriter but before begin ends the take with status 2 and releases the writer
// instead of finalizing a file.
TEST_F(RecorderTimelineTest, StopBeforeTheTimelineLeavesNoFile) {
  ASSERT_EQ(timeline.openWriter(), std::nullopt);
  timeline.finish();
  EXPECT_EQ(log, std::vector<std::string>{"stopped before capture began; no file finalized"});
  EXPECT_EQ(ended, std::vector<int>{2});
  EXPECT_FALSE(writer.hasWriter());
}

// requestStop answers true only on its first call; once a stop is requested, a later start check
// prints no second warning.
TEST_F(RecorderTimelineTest, TheMicrophoneStartCheckOnlyDuringTheTake) {
  timeline.checkMicStarted();
  EXPECT_TRUE(out.empty()) << "before the take";
  startTimeline();
  timeline.checkMicStarted();
  EXPECT_EQ(count(out, "warning mic_silent"), 1);
  EXPECT_TRUE(timeline.requestStop());
  EXPECT_FALSE(timeline.requestStop());
  timeline.checkMicStarted();
  EXPECT_EQ(count(out, "warning mic_silent"), 1) << "stopping within 5 s suppresses the check";
}

TEST_F(RecorderTimelineTest, AMicrophoneBufferPassesTheStartCheck) {
  startTimeline();
  // A single arriving microphone frame is enough to pass the check, even though no microphone
  // audio was queued.
  timeline.micFrameArrived();
  timeline.checkMicStarted();
  EXPECT_EQ(count(out, "warning mic_silent"), 0);
}

TEST_F(RecorderTimelineTest, OneLoudMicrophoneSampleDisablesTheDeadMicrophoneWarning) {
  startTimeline();
  // One quiet-looking microphone sample, followed by 1300 ticks (65 s) of system audio only, must
  // not raise the silent-microphone warning.
  timeline.enqueue({0.0005f}, true);
  for (int i = 0; i < 1300; ++i) step(true, false);
  EXPECT_EQ(count(out, "warning mic_silent"), 0);
}

TEST_F(RecorderTimelineTest, AStalledCaptureAsksForARebuild) {
  startTimeline();
  // One second with both inputs live, then 6 s with neither, must ask for exactly one rebuild,
  // with this reason.
  for (int i = 0; i < 20; ++i) step(true, true);
  for (int i = 0; i < 120; ++i) step(false, false);
  EXPECT_EQ(rebuilds, std::vector<std::string>{"the capture stalled"});
}

TEST(RecorderWriterTest, BitRateCandidates) {
  struct Case {
    std::vector<int> offered;
    std::vector<int> candidates;
  };
  // Each row pairs the encoder's offered rates with the order in which rates are tried; for
  // example an empty offer yields only 48000 and {24000, 32000} yields only 32000.
  for (const auto& c : std::vector<Case>{{{32000, 64000, 96000, 128000}, {96000, 64000, 48000}},
                                         {{128000, 160000}, {160000, 64000, 48000}},
                                         {{32000, 56000}, {56000, 48000}},
                                         {{24000, 32000}, {32000}},
                                         {{}, {48000}}}) {
    EXPECT_EQ(RecorderWriter::candidates(c.offered), c.candidates);
  }
}

TEST_F(RecorderTimelineTest, EveryRefusedBitRateIsNamed) {
  // All three candidates for the default offer of 96000 are refused, so the error names each rate
  // with its reason and no writer is kept.
  writers.refusedRates = {96000, 64000, 48000};
  EXPECT_EQ(timeline.openWriter(),
            "cannot add AAC audio input (96000 bps: the writer can't apply these AAC settings; 64000 bps: the "
            "writer can't apply these AAC settings; 48000 bps: the writer can't apply these AAC settings)");
  EXPECT_FALSE(writer.hasWriter());
}

TEST_F(RecorderTimelineTest, AnEncoderThatOffersNoRatesGets48000) {
  conversion.offered = std::nullopt;
  startTimeline();
  EXPECT_EQ(log, std::vector<std::string>{"encoding AAC at 48000 bps; the encoder offers []"});
}

TEST_F(RecorderTimelineTest, TheBitRateFallsBackWhenRefusedOrWhenStartingFails) {
  // For this offer the candidates are 96000, 64000 and 48000: 96000 is refused by
  // canApplyOutputSettings, 64000 uses up the one start failure, and 48000 is the rate encoded,
  // with both failures listed in the log.
  conversion.offered = std::vector<int>{32000, 64000, 96000};
  writers.refusedRates = {96000};
  writers.startFailures = 1;
  startTimeline();
  EXPECT_EQ(log, std::vector<std::string>{
                     "encoding AAC at 48000 bps; the encoder offers [32000, 64000, 96000]; refused 96000 bps: the "
                     "writer can't apply these AAC settings; 64000 bps: startWriting failed: nil"});
}

TEST_F(RecorderTimelineTest, AWriterThatNeverStartsEndsTheTakeBeforeReady) {
  // 48000 is the only rate tried, so the single start failure leaves nothing to fall back on:
  // openWriter still succeeds, but begin fails, the take ends with status 2 and no "ready" line
  // appears.
  conversion.offered = std::vector<int>{48000};
  writers.startFailures = 1;
  ASSERT_EQ(timeline.openWriter(), std::nullopt);
  EXPECT_FALSE(timeline.begin());
  EXPECT_EQ(log, std::vector<std::string>{"writer.startWriting failed: cannot add AAC audio input (48000 bps: "
                                          "startWriting failed: nil)"});
  EXPECT_EQ(ended, std::vector<int>{2});
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace orvik
