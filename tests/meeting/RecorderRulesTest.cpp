// The recorder's pure rules driven by a manual clock: window pacing and
// catch-up, stereo windows, FIFO cap, stalls, microphone warnings, bit-rate
// negotiation; and its capture graph against the simulated hardware.
#include <gtest/gtest.h>

#include <mutex>

#include "helper/meeting/MeetingRecorder.h"
#include "platform/shared/AudioCodecs.h"
#include "platform/sim/audio/AudioWorld.h"

namespace orvik {
namespace {

using namespace platform;
// Clock units per millisecond; 50 * kMs is one 50 ms tick.
constexpr uint64_t kMs = 1'000'000;

// A writer input that keeps every appended buffer; clearing ready makes the recorder see
// back-pressure, and append never fails.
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

class RecordingWriter final : public AssetWriter {
 public:
  std::vector<int> refusedRates;
  std::shared_ptr<RecordingInput> input;
  // Refuses any bit rate listed in refusedRates; settings without a bit rate are checked as 0.
  bool canApplyOutputSettings(const AudioSettings& s) override {
    return std::find(refusedRates.begin(), refusedRates.end(), s.bitRate.value_or(0)) == refusedRates.end();
  }
  void setMovieFragmentInterval(CMTime) override {}
  // Each call replaces input, so input is always the most recently made one.
  std::shared_ptr<AssetWriterInput> makeAudioInput(const AudioSettings&) override {
    input = std::make_shared<RecordingInput>();
    return input;
  }
  bool canAddInput(const std::shared_ptr<AssetWriterInput>&) override { return true; }
  void addInput(const std::shared_ptr<AssetWriterInput>&) override {}
  bool startWriting() override { return true; }
  void startSession(CMTime) override {}
  AssetWriterStatus status() override { return AssetWriterStatus::Completed; }
  std::optional<AssetWriterError> error() override { return std::nullopt; }
  // Runs the completion at once, so finishing completes within flushAndFinish.
  void finishWriting(std::function<void()> completion) override { completion(); }
};

// Each createWriter makes a new RecordingWriter and copies refusedRates into it at that moment, so
// refusals must be set before the writer is created.
class RecordingWriters final : public AssetWriters {
 public:
  std::vector<int> refusedRates;
  std::shared_ptr<RecordingWriter> last;
  std::shared_ptr<AssetWriters> real = makeAssetWriters();
  AssetWriterCreation createWriter(const std::string&) override {
    last = std::make_shared<RecordingWriter>();
    last->refusedRates = refusedRates;
    return {last, {}};
  }
  std::optional<SampleBuffer> makeSampleBuffer(const AudioFormat& f, const float* s, uint32_t n, CMTime p,
                                               CMTime d) override {
    // Sample buffers come from the real factory, so appended buffers carry real samples and
    // timing.
    return real->makeSampleBuffer(f, s, n, p, d);
  }
};

// Offers a chosen list of AAC bit rates; everything else is the real thing.
class OfferingConversion final : public AudioConversion {
 public:
  // nullopt makes the query converter report no list at all, as distinct from an empty one.
  std::optional<std::vector<int>> offered;
  std::shared_ptr<AudioConversion> real = makeAudioConversion();
  std::optional<AudioFormat> makePCMFormat(CommonFormat c, double r, uint32_t n, bool i) override {
    return real->makePCMFormat(c, r, n, i);
  }
  std::optional<AudioFormat> makeFormat(const AudioSettings& s) override { return real->makeFormat(s); }
  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) override {
    // Only conversions to AAC are intercepted; PCM conversions still go to the real converter.
    if (to.formatID != kAudioFormatMPEG4AAC) return real->makeConverter(from, to);
    struct Query final : AudioConverter {
      std::optional<std::vector<int>> rates;
      ConverterOutputStatus convert(const float*, uint32_t, PCMBuffer&, std::string&) override {
        return ConverterOutputStatus::Error;
      }
      std::optional<std::vector<int>> applicableEncodeBitRates() const override { return rates; }
    };
    auto query = std::make_unique<Query>();
    // Copies offered when the converter is made, so a test sets offered before asking for bit
    // rates.
    query->rates = offered;
    return query;
  }
  std::optional<PCMBuffer> makePCMBuffer(const AudioFormat& f, uint32_t n) override { return real->makePCMBuffer(f, n); }
};

// Fixed identity: pid 4000 and application identifier reappear in the aggregate device uid, and
// pids 3000 and 4000 match the processes the graph test adds.
class TestSystem final : public SystemInfo {
 public:
  OSVersion osVersion() const override { return {15, 0, 0}; }
  pid_t currentPid() const override { return 4000; }
  pid_t parentPid() const override { return 3000; }
  std::optional<pid_t> parentOf(pid_t) const override { return std::nullopt; }
  std::optional<std::string> mainExecutablePath() const override { return std::nullopt; }
  std::string homeDirectory() const override { return "/tmp"; }
  std::string temporaryDirectory() const override { return "/tmp"; }
  std::string applicationIdentifier() const override { return "com.orvik.test"; }
};

class RecorderRules : public ::testing::Test {
 protected:
  void SetUp() override {
    world.addDevice({"out", "Speakers", {}, true, 48000});
    world.addDevice({"mic", "Built-in Microphone", {1}, false, 48000});
    world.setDefaultOutput("out");
    world.setDefaultInput("mic");
    world.setStalled("*", true);  // the tests feed the FIFOs themselves
    MeetingRecorder::Services services;
    services.hardware = &world;
    services.captureDevices = &world;
    services.conversion = &conversion;
    services.writers = &writers;
    services.system = &system;
    services.clock = &clock;
    services.writeOut = [this](std::string_view line) { record(out, line); };
    services.writeErr = [this](std::string_view line) { record(err, line); };
    services.exit = [this](int status) { exits.push_back(status); };
    // Returns a no-op cancel and never fires, so the tests drive tick by hand.
    services.repeating = [](support::Queue&, auto, auto, auto) -> MeetingRecorder::Cancel { return [] {}; };
    // Delayed work is only recorded here; runScheduledRebuilds later runs it. The lock is needed
    // because this can be called from the graph queue.
    services.after = [this](support::Queue& queue, std::chrono::nanoseconds delay, std::function<void()> work) {
      std::lock_guard lock(mutex);
      scheduled.push_back({&queue, delay, std::move(work)});
    };
    // The candidate list holds nullopt only; the failed-candidate test passes a named device
    // before nullopt and ends up on the default input "mic".
    recorder = MeetingRecorder::create("/tmp/unused.m4a", {std::nullopt}, services);
  }

  void record(std::vector<std::string>& into, std::string_view line) {
    // Output and error lines may arrive from the graph queue while the test thread reads them.
    std::lock_guard lock(mutex);
    into.emplace_back(line);
  }
  int count(const std::vector<std::string>& lines, const std::string& text) {
    std::lock_guard lock(mutex);
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  // Runs the 500 ms rebuild requests that are due, on their queue.
  void runScheduledRebuilds() {
    // An empty sync drains work already queued on the graph queue, so its delayed requests are in
    // the list before it is taken.
    recorder->graphQueueRef().sync([] {});
    std::vector<Scheduled> due;
    {
      std::lock_guard lock(mutex);
      // Swapping under the lock and running outside it matters: the work may call after again,
      // which takes the same non-recursive mutex.
      due.swap(scheduled);
    }
    for (auto& s : due) {
      // The recorded delay is ignored; only work for the graph queue runs, and anything else is
      // dropped.
      if (s.queue == &recorder->graphQueueRef()) s.queue->sync(s.work);
    }
  }
  void startTimeline() {
    // setupWriter returns an error string or nullopt, so ASSERT_FALSE means the writer was set up
    // with one of the offered rates.
    recorder->untriedBitRates = recorder->encoderBitRates();
    ASSERT_FALSE(recorder->setupWriter());
    recorder->beginTimeline();
  }
  // One 50 ms tick, with 50 ms of audio from the inputs that are live.
  void step(bool system, bool mic, float level = 0.1f) {
    // 800 samples are one 50 ms window at 16000 Hz, the timescale the first test checks.
    if (system) recorder->enqueue(std::vector<float>(800, level), false);
    if (mic) recorder->enqueue(std::vector<float>(800, level), true);
    clock.advance(50 * kMs);
    recorder->tick();
  }
  void steps(int n, bool system, bool mic, float level = 0.1f) {
    for (int i = 0; i < n; ++i) step(system, mic, level);
  }

  struct Scheduled {
    support::Queue* queue;
    std::chrono::nanoseconds delay;
    std::function<void()> work;
  };
  sim::AudioWorld world;
  OfferingConversion conversion;
  RecordingWriters writers;
  TestSystem system;
  support::ManualClock clock{1000 * kMs};
  std::mutex mutex;
  std::vector<std::string> out, err;
  std::vector<int> exits;
  std::vector<Scheduled> scheduled;
  std::shared_ptr<MeetingRecorder> recorder;
};

// The clock starts at 1000 ms, so any later time is measured from when beginTimeline ran.
TEST_F(RecorderRules, WindowsFollowWallClockAndCatchUpAtMost200PerTick) {
  conversion.offered = std::vector<int>{96000};
  startTimeline();
  EXPECT_EQ(out, std::vector<std::string>{"ready\n"});
  // 20 s late owes 400 windows of 50 ms; each tick writes at most 200 of them.
  clock.advance(20'000 * kMs);  // a tick 20 s late
  recorder->tick();
  EXPECT_EQ(recorder->totalWindows, 200);
  recorder->tick();
  EXPECT_EQ(recorder->totalWindows, 400);
  // With the input not ready the tick writes nothing, leaving the 400 already written.
  writers.last->input->ready = false;
  recorder->tick();
  EXPECT_EQ(recorder->totalWindows, 400) << "a writer that is not ready makes the tick give up";
  writers.last->input->ready = true;
  const auto& appended = writers.last->input->appended;
  ASSERT_EQ(appended.size(), 400u);
  // Window 399 starts at 399 * 800 samples in a 16000 timescale, that is 19.95 s.
  EXPECT_EQ(appended[399].presentationTime.value, 399 * 800);
  EXPECT_EQ(appended[399].presentationTime.timescale, 16000);
}

TEST_F(RecorderRules, StereoWindowsKeepTheSidesApartAndClamp) {
  startTimeline();
  // The microphone value -3.0 is outside [-1, 1] so the written sample is clamped, while micPeak
  // keeps the unclamped magnitude 3.0.
  std::vector<float> sys(800, 0.25f), mic(800, -3.0f);
  recorder->enqueue(sys, false);
  recorder->enqueue(mic, true);
  recorder->enqueue({0.5f}, false);
  // 100 ms is two windows; the second has only the lone 0.5 system sample and nothing from the
  // microphone.
  clock.advance(100 * kMs);
  recorder->tick();
  const auto& appended = writers.last->input->appended;
  ASSERT_EQ(appended.size(), 2u);
  // Samples are interleaved system then microphone, so index 0 is the system side and index 1 the
  // microphone side of the first frame.
  EXPECT_EQ(appended[0].samples[0], 0.25f);
  EXPECT_EQ(appended[0].samples[1], -1.0f);
  EXPECT_EQ(appended[1].samples[0], 0.5f);
  // Index 2 is the system side of the second frame, beyond the single queued sample.
  EXPECT_EQ(appended[1].samples[2], 0.0f) << "a short FIFO is padded with silence";
  EXPECT_EQ(recorder->micPeak, 3.0f);
  // The second window counts as system-audible: one 0.5 sample in 800 gives an RMS of about 0.018,
  // above the floor.
  EXPECT_EQ(recorder->sysAudibleWindows, 2);
  EXPECT_EQ(recorder->micAudibleWindows, 1);
  EXPECT_EQ(recorder->audibleWindows, 2);
}

TEST_F(RecorderRules, AFifoKeepsTheNewest30Seconds) {
  // 40 s of 16000 samples each is 640000 samples; the cap of 480000 keeps the last 30 s, seconds
  // 10 to 39.
  for (int second = 0; second < 40; ++second) recorder->enqueue(std::vector<float>(16000, float(second)), true);
  ASSERT_EQ(recorder->micFIFO.size(), 480000u);
  EXPECT_EQ(recorder->micFIFO.front(), 10.0f);
  EXPECT_EQ(recorder->micFIFO.back(), 39.0f);
}

TEST_F(RecorderRules, ASilentTakeStillFillsItsTime) {
  startTimeline();
  // 1200 ms of silence is 24 windows, so total_ms is 1200 while audible_ms stays 0.
  clock.advance(1200 * kMs);
  recorder->tick();
  recorder->flushAndFinish();
  // The second flushAndFinish adds no output line and no exit status.
  recorder->flushAndFinish();
  EXPECT_EQ(out, (std::vector<std::string>{"ready\n", "audible audible_ms=0 total_ms=1200 sys_ms=0 mic_ms=0 "
                                                      "elapsed_ms=1200 stalled_ms=0\n"}));
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(writers.last->input->finished);
}

TEST_F(RecorderRules, StopBeforeTheTimelineLeavesNoFile) {
  recorder->flushAndFinish();
  // Stopping before beginTimeline exits with status 2 and writes no summary.
  EXPECT_EQ(err, std::vector<std::string>{"record: stopped before capture began; no file finalized\n"});
  EXPECT_EQ(exits, std::vector<int>{2});
}

TEST_F(RecorderRules, OneInputStoppingIsAStallWithoutStalledTime) {
  startTimeline();
  steps(20, true, true);
  steps(120, false, true);  // system silent for 6 s
  // Error lines carry the "record: " prefix that the health logger's lines lack.
  EXPECT_EQ(count(err, "record: capture stalled (system quiet: true, mic quiet: false); rebuilding\n"), 1);
  steps(5, true, true);
  EXPECT_EQ(count(err, "record: capture resumed\n"), 1);
  EXPECT_EQ(recorder->stalledWindows, 0);
  EXPECT_EQ(count(out, "warning capture_stalled"), 0);
}

TEST_F(RecorderRules, BothInputsStoppingCountsStalledTimeAndWarnsOnce) {
  startTimeline();
  steps(20, true, true);
  int rebuildsBefore = 0;
  // Scheduled rebuilds are run after every tick so the stall's delayed requests fire inside the
  // silent stretch.
  for (int i = 0; i < 600; ++i) {  // 30 s with nothing at all
    step(false, false);
    runScheduledRebuilds();
    // At i == 200, about 10 s into the silence, only the stall's first rebuild has run.
    if (i == 200) rebuildsBefore = count(err, "rebuilt the capture graph");
  }
  EXPECT_EQ(count(err, "capture stalled (system quiet: true, mic quiet: true)"), 1);
  EXPECT_EQ(count(out, "warning capture_stalled\n"), 1);
  EXPECT_EQ(rebuildsBefore, 1) << "the stall's first request";
  EXPECT_EQ(count(err, "rebuilt the capture graph (the capture is still stalled)"), 2) << "about 15 s and 25 s in";
  steps(5, true, true);
  EXPECT_EQ(count(err, "capture resumed"), 1);
  // stalledWindows counts 50 ms windows, so 30000 ms plus or minus 300 allows about six windows of
  // slack.
  EXPECT_NEAR(recorder->stalledWindows * 50, 30000, 300);

  steps(200, false, false);  // a second stall: lines again, no second warning
  steps(5, true, true);
  EXPECT_EQ(count(err, "record: capture stalled ("), 2);
  EXPECT_EQ(count(err, "capture resumed"), 2);
  EXPECT_EQ(count(out, "warning capture_stalled"), 1);
}

TEST_F(RecorderRules, AMicrophoneThatNeverDeliversIsNotAStall) {
  startTimeline();
  steps(200, true, false);
  EXPECT_EQ(count(err, "capture stalled"), 0);
  recorder->micCheckAfterStart();
  EXPECT_EQ(count(out, "warning mic_silent\n"), 1);
  EXPECT_EQ(count(err, "record: warning: no microphone audio after 5s — mic permission may be denied; recording "
                       "far-end (system) audio only\n"),
            1);
  // A stop requested before the 5 s check makes the check do nothing.
  recorder->stopRequested = true;
  recorder->micCheckAfterStart();
  EXPECT_EQ(count(out, "warning mic_silent"), 1) << "stopping within 5 s suppresses the check";
}

TEST_F(RecorderRules, ADeadMicrophoneIsReportedAfterAMinuteOnce) {
  startTimeline();
  // 1199 windows of audio are queued ahead, then the clock jumps 59.95 s at once.
  for (int i = 0; i < 1199; ++i) {
    recorder->enqueue(std::vector<float>(800, 0.1f), false);
    recorder->enqueue(std::vector<float>(800, 0.0001f), true);
  }
  clock.advance(1199 * 50 * kMs);
  // Six ticks at the 200-window cap write 200 * 5 + 199 = 1199 windows.
  for (int tick = 0; tick < 6; ++tick) recorder->tick();
  EXPECT_EQ(recorder->totalWindows, 1199);
  EXPECT_EQ(count(out, "warning mic_silent"), 0) << "59.95 s is not yet a minute";
  // The 1200th window reaches 60 s of audible system audio beside a microphone at 0.0001.
  steps(1, true, true, 0.0001f);
  EXPECT_EQ(count(out, "warning mic_silent\n"), 1);
  steps(100, true, true, 0.0001f);
  EXPECT_EQ(count(out, "warning mic_silent"), 1);
}

TEST_F(RecorderRules, OneLoudMicrophoneSampleDisablesTheDeadMicrophoneWarning) {
  startTimeline();
  // One sample of 0.0005 reaches the loud floor, so 65 s of system audio with no microphone never
  // warns.
  recorder->enqueue({0.0005f}, true);
  steps(1300, true, false);
  EXPECT_EQ(count(out, "warning mic_silent"), 0);
}

TEST_F(RecorderRules, BitRateCandidates) {
  struct Case {
    std::optional<std::vector<int>> offered;
    std::vector<int> candidates;
  };
  for (const auto& c : std::vector<Case>{{std::vector<int>{32000, 64000, 96000, 128000}, {96000, 64000, 48000}},
                                         {std::vector<int>{128000, 160000}, {160000, 64000, 48000}},
                                         {std::vector<int>{32000, 56000}, {56000, 48000}},
                                         {std::vector<int>{24000, 32000}, {32000}},
                                         {std::vector<int>{}, {48000}},
                                         {std::nullopt, {48000}}}) {
    conversion.offered = c.offered;
    // Cleared between cases so each case's offered list is what encoderBitRates works from; an
    // empty or absent list leaves 48000 as the only candidate.
    recorder->offeredBitRates.clear();
    EXPECT_EQ(recorder->encoderBitRates(), c.candidates);
  }
}

TEST_F(RecorderRules, EveryRefusedBitRateIsNamed) {
  writers.refusedRates = {96000, 64000, 48000};
  recorder->untriedBitRates = {96000, 64000, 48000};
  // Every candidate is tried and each refusal is named in order within one error.
  EXPECT_EQ(recorder->setupWriter(),
            "cannot add AAC audio input (96000 bps: the writer can't apply these AAC settings; 64000 bps: the "
            "writer can't apply these AAC settings; 48000 bps: the writer can't apply these AAC settings)");
  writers.refusedRates = {96000};
  // Refusals build up across setupWriter calls, so they are cleared before the second attempt.
  recorder->refusedBitRates.clear();
  recorder->untriedBitRates = {96000, 64000, 48000};
  EXPECT_EQ(recorder->setupWriter(), std::nullopt);
  // 96000 is refused, so the next candidate, 64000, is taken.
  EXPECT_EQ(recorder->bitRate, 64000);
}

TEST_F(RecorderRules, GraphIsBuiltAndTornDownInOrder) {
  // Pids 3000 and 4000 match the parent and current pids TestSystem reports; the tap ends up
  // excluding two processes.
  world.addProcess(3000, false);  // the parent
  world.addProcess(4000, false);  // this process
  world.addProcess(5000, true);
  world.clearLifecycleLog();
  std::optional<std::string> failure;
  // Build and teardown both run on the graph queue, the queue the recorder uses for graph work.
  recorder->graphQueueRef().sync([&] {
    failure = recorder->buildGraph();
    recorder->teardownAudio();
  });
  ASSERT_EQ(failure, std::nullopt);
  std::vector<std::string> ops;
  for (const auto& event : world.lifecycleLog()) ops.push_back(event["op"]);
  // Teardown undoes the build in reverse: listeners, device, IO proc, aggregate device, then tap.
  EXPECT_EQ(ops, (std::vector<std::string>{"createProcessTap", "createAggregateDevice", "createIOProcID",
                                           "setStreamUsage", "deviceStart", "addListener", "addListener",
                                           "removeListener", "removeListener", "deviceStop", "destroyIOProcID",
                                           "destroyAggregateDevice", "destroyProcessTap"}));
  auto tap = world.tapDescriptions().at(0);
  EXPECT_EQ(tap.excludedProcesses.size(), 2u);
  EXPECT_TRUE(tap.isPrivate);
  EXPECT_EQ(tap.muteBehavior, TapMuteBehavior::Unmuted);
  auto description = world.aggregateDescriptions().at(0);
  // The uid joins the application identifier, ".capture.", the pid 4000 and a counter of 1; the
  // output device is the master and both devices and the tap use drift compensation.
  EXPECT_EQ(description, nlohmann::json::parse(R"({"name": "Orvik Meeting Capture",
      "uid": "com.orvik.test.capture.4000.1", "master": "out", "private": 1, "stacked": 0, "tapautostart": 1,
      "subdevices": [{"uid": "out", "drift": 1}, {"uid": "mic", "drift": 1}],
      "taps": [{"uid": ")" + tap.uuid + R"(", "drift": 1}]})"));
  EXPECT_EQ(tap.uuid.size(), 36u);
  EXPECT_EQ(tap.uuid.find_first_of("abcdef"), std::string::npos) << "upper-case UUID text";
  // Streams [1, 2]: the microphone's single-channel buffer at position 0, the two-channel tap at
  // position 1.
  EXPECT_EQ(count(err, "record: aggregate inputs [1, 2] at 48000.0 Hz — mic=buffer 0, system=buffer 1, by position\n"),
            1);
  EXPECT_EQ(count(err, "record: input streams in use [1,1] (set status 0)\n"), 1);
}

TEST_F(RecorderRules, BufferRolesByPositionOrByChannelCount) {
  struct Case {
    std::optional<std::vector<uint32_t>> streams;
    std::vector<uint32_t> outputInputs;
    int mic, tap;
    std::string line;  // empty: no roles line
  };
  // When the stream list matches the devices in order, roles go by position; otherwise the first
  // single-channel buffer is the microphone and the two-channel one is the system tap, as the
  // cases show.
  const std::vector<Case> cases = {
      {std::nullopt, {1}, 1, 2, "[1, 1, 2] at 48000.0 Hz — mic=buffer 1, system=buffer 2, by position"},
      {std::vector<uint32_t>{2, 1}, {}, 0, 1, "[2, 1] at 48000.0 Hz — mic=buffer 0, system=buffer 1, by position"},
      {std::vector<uint32_t>{2, 1, 1}, {}, 1, 0, "[2, 1, 1] at 48000.0 Hz — mic=buffer 1, system=buffer 0, by channel count (positions did not add up)"},
      {std::vector<uint32_t>{1, 1, 1, 2}, {}, 0, 3, "— mic=buffer 0, system=buffer 3, by channel count (positions did not add up)"},
      {std::vector<uint32_t>{1, 1, 1}, {}, 0, 1, "— mic=buffer 0, system=buffer 1, by position"},
      {std::vector<uint32_t>{2}, {}, 0, 1, ""},
  };
  for (const auto& c : cases) {
    // A fresh world per case keeps one case's stream override out of the next.
    sim::AudioWorld local;
    local.addDevice({"out", "Headset", c.outputInputs, true, 48000});
    local.addDevice({"mic", "Mic", {1}, false, 48000});
    local.setDefaultOutput("out");
    local.setDefaultInput("mic");
    local.setStalled("*", true);
    local.overrideAggregateStreams(c.streams);
    err.clear();
    MeetingRecorder::Services services;
    services.hardware = &local;
    services.captureDevices = &local;
    services.conversion = &conversion;
    services.writers = &writers;
    services.system = &system;
    services.clock = &clock;
    services.writeOut = [](std::string_view) {};
    services.writeErr = [this](std::string_view line) { record(err, line); };
    auto subject = MeetingRecorder::create("/tmp/unused.m4a", {std::nullopt}, services);
    subject->graphQueueRef().sync([&] {
      ASSERT_EQ(subject->buildGraph(), std::nullopt);
      subject->teardownAudio();
    });
    EXPECT_EQ(subject->micBufferIndex, c.mic);
    EXPECT_EQ(subject->tapBufferIndex, c.tap);
    EXPECT_EQ(count(err, "aggregate inputs"), c.line.empty() ? 0 : 1);
    if (!c.line.empty()) {
      // Prints the first error line when the roles line differs.
      EXPECT_EQ(count(err, c.line), 1) << err.front();
    }
  }
}

TEST_F(RecorderRules, AFailedCandidateIsTornDownBeforeTheNext) {
  world.addDevice({"usb", "USB Mic", {1}, false, 48000});
  // Only the first deviceStart fails, so the named USB microphone fails and the default input
  // "mic" is tried next.
  world.failNext("deviceStart", kAudioHardwareIllegalOperationError, 1);
  recorder = MeetingRecorder::create("/tmp/unused.m4a", {"USB Mic", std::nullopt}, [&] {
    MeetingRecorder::Services services;
    services.hardware = &world;
    services.captureDevices = &world;
    services.conversion = &conversion;
    services.writers = &writers;
    services.system = &system;
    services.clock = &clock;
    services.writeOut = [](std::string_view) {};
    services.writeErr = [](std::string_view) {};
    return services;
  }());
  world.clearLifecycleLog();
  recorder->graphQueueRef().sync([&] { EXPECT_EQ(recorder->buildGraph(), std::nullopt); });
  EXPECT_EQ(recorder->graphMicUID, "mic");
  std::vector<std::string> ops;
  for (const auto& event : world.lifecycleLog()) ops.push_back(event["op"]);
  // After clearLifecycleLog the first createProcessTap is at index 0, so searching from index 1
  // finds the second candidate's tap; the first candidate's tap must be destroyed before it.
  auto firstDestroy = std::find(ops.begin(), ops.end(), "destroyProcessTap");
  auto secondTap = std::find(ops.begin() + 1, ops.end(), "createProcessTap");
  EXPECT_LT(firstDestroy - ops.begin(), secondTap - ops.begin());
  recorder->graphQueueRef().sync([&] { recorder->teardownAudio(); });
}

}  // namespace
}  // namespace orvik
