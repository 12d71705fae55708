// Cost of one 50 ms window of a recording: converting five 10 ms input
// buffers per side from 48 kHz, emitting the stereo window and encoding it
// to AAC in the fragmented MPEG-4 file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "helper/meeting/RecorderTimeline.h"
#include "helper/meeting/RecorderWriter.h"
#include "helper/meeting/SampleRouter.h"
#include "platform/shared/AudioCodecs.h"

namespace {

using namespace orvik;

void BM_WindowConvertEmitEncode(benchmark::State& state) {
  auto conversion = platform::makeAudioConversion();
  auto writers = platform::makeAssetWriters();
  support::ManualClock clock(1'000'000'000);
  auto path = (std::filesystem::temp_directory_path() / "orvik-meeting-bench.m4a").string();
  RecorderWriter writer(path, *writers, *conversion);
  RecorderTimeline timeline(writer, {&clock, [](const std::string&) {}, [](const std::string&) {}, [](int) {},
                                     [](std::string) {}});
  SampleRouter router(*conversion, {[] {}, [&](std::vector<float> samples, bool mic) {
                                      timeline.enqueue(std::move(samples), mic);
                                    }});
  if (timeline.openWriter() || !timeline.begin()) {
    state.SkipWithError("writer set-up failed");
    return;
  }

  // Buffer 0 the microphone (mono), buffer 1 the system audio (stereo).
  std::vector<float> mic(480), system(960);
  platform::AudioBufferList input{{{1, 480 * 4, mic.data()}, {2, 960 * 4, system.data()}}};
  uint64_t frame = 0;
  for (auto _ : state) {
    for (int part = 0; part < 5; ++part) {
      for (size_t i = 0; i < 480; ++i, ++frame) {
        float tone = 0.4f * float(std::sin(2 * M_PI * 440 * double(frame) / 48000));
        mic[i] = 0.3f * float(std::sin(2 * M_PI * 1000 * double(frame) / 48000));
        system[2 * i] = system[2 * i + 1] = tone;
      }
      router.route(input);
    }
    clock.advance(50'000'000);
    timeline.tick();
  }
  state.counters["windows"] = double(timeline.tally().total);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WindowConvertEmitEncode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
