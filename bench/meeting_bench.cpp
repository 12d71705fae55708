// Cost of one 50 ms window of a recording: converting five 10 ms input
// buffers per side from 48 kHz, emitting the stereo window and encoding it
// to AAC in the fragmented MPEG-4 file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "helper/meeting/MeetingRecorder.h"
#include "platform/shared/AudioCodecs.h"
#include "platform/sim/audio/AudioWorld.h"

namespace {

using namespace orvik;

class BenchSystem final : public platform::SystemInfo {
 public:
  platform::OSVersion osVersion() const override { return {15, 0, 0}; }
  pid_t currentPid() const override { return 1; }
  pid_t parentPid() const override { return 1; }
  std::optional<pid_t> parentOf(pid_t) const override { return std::nullopt; }
  std::optional<std::string> mainExecutablePath() const override { return std::nullopt; }
  std::string homeDirectory() const override { return "/tmp"; }
  std::string temporaryDirectory() const override { return "/tmp"; }
  std::string applicationIdentifier() const override { return "bench"; }
};

void BM_WindowConvertEmitEncode(benchmark::State& state) {
  sim::AudioWorld world;
  auto conversion = platform::makeAudioConversion();
  auto writers = platform::makeAssetWriters();
  BenchSystem system;
  support::ManualClock clock(1'000'000'000);
  auto path = (std::filesystem::temp_directory_path() / "orvik-meeting-bench.m4a").string();
  MeetingRecorder::Services services;
  services.hardware = &world;
  services.captureDevices = &world;
  services.conversion = conversion.get();
  services.writers = writers.get();
  services.system = &system;
  services.clock = &clock;
  services.writeOut = [](std::string_view) {};
  services.writeErr = [](std::string_view) {};
  services.exit = [](int) {};
  services.repeating = [](support::Queue&, auto, auto, auto) -> MeetingRecorder::Cancel { return [] {}; };
  services.after = [](support::Queue&, auto, auto) {};
  auto recorder = MeetingRecorder::create(path, {std::nullopt}, services);
  recorder->untriedBitRates = recorder->encoderBitRates();
  if (recorder->setupWriter()) {
    state.SkipWithError("writer set-up failed");
    return;
  }
  recorder->beginTimeline();

  std::vector<float> mic(480), system2(960);
  uint64_t frame = 0;
  for (auto _ : state) {
    for (int part = 0; part < 5; ++part) {
      for (size_t i = 0; i < 480; ++i, ++frame) {
        float tone = 0.4f * float(std::sin(2 * M_PI * 440 * double(frame) / 48000));
        mic[i] = 0.3f * float(std::sin(2 * M_PI * 1000 * double(frame) / 48000));
        system2[2 * i] = system2[2 * i + 1] = tone;
      }
      auto systemSamples = recorder->convert({2, 960 * 4, system2.data()}, false);
      auto micSamples = recorder->convert({1, 480 * 4, mic.data()}, true);
      recorder->enqueue(std::move(systemSamples), false);
      recorder->enqueue(std::move(micSamples), true);
    }
    clock.advance(50'000'000);
    recorder->tick();
  }
  state.counters["windows"] = double(recorder->totalWindows);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WindowConvertEmitEncode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
