// Speed and memory of the diarization library on one core: mel frames, the
// projection product, one state update with compression, the whole
// streaming pipeline with the (nearly free) test model standing in for a
// model, and the same with the reference model the build generates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <string>
#include <sys/resource.h>

#include "tarvic3/AudioMel.h"
#include "tarvic3/Blas.h"
#include "tarvic3/Tarvic3Diarizer.h"
#include "tarvic3/Tarvic3Models.h"
#include "tarvic3/TestModel.h"

namespace {

using namespace tarvic3;

const Tarvic3Config& preset() { return Tarvic3Config::c128SplitW8A8(); }

std::vector<float> speechLike(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> audio(count);
  for (size_t i = 0; i < count; ++i) {
    audio[i] = noise(random) + 0.3f * std::sin(2 * std::numbers::pi_v<float> * 220.0f * static_cast<float>(i) / 16000.0f);
  }
  return audio;
}

Tarvic3Models testModels() {
  auto model = TestModel::makeRuntime()->load({}, nlohmann::json{{"runtime", "test"}}, ComputeUnits::all);
  return Tarvic3Models(preset(), model, std::vector<float>(512, -1.0f), TestModel::toneProjection());
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One frontend-sized call: 1056 pre-padded frames.
void BM_MelFrames(benchmark::State& state) {
  AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.0f, 0, std::ldexp(1.0f, -24),
                          AudioMelSpectrogram::LogFloorMode::additive, false);
  const auto segment = speechLike(1055 * 160 + 512, 1);
  for (auto _ : state) {
    auto result = mel.computeFlatTransposed(segment, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, 1056);
    benchmark::DoNotOptimize(result.mel.data());
  }
  state.SetItemsProcessed(state.iterations() * 1056);
  // An hour of audio is 360,000 frames.
  state.counters["s_per_hour"] = benchmark::Counter(1056.0 / 360000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MelFrames)->Unit(benchmark::kMillisecond);

void BM_ProjectionSgemm(benchmark::State& state) {
  const auto chunk = speechLike(1056 * 128, 2);
  const auto projection = speechLike(1024 * 512, 3);
  std::vector<float> out(132 * 512);
  for (auto _ : state) {
    Blas::sgemm(132, 512, 1024, chunk.data(), 1024, projection.data(), 512, out.data(), 512);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * 132 * 512 * 1024 / 1e9, benchmark::Counter::kIsIterationInvariantRate);
  // An hour holds 3600 / 10.24 chunks.
  state.counters["s_per_hour"] = benchmark::Counter(10.24 / 3600, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProjectionSgemm)->Unit(benchmark::kMillisecond);

void BM_StateUpdateWithCompression(benchmark::State& state) {
  const Tarvic3StateUpdater updater(preset(), std::vector<float>(512, -1.0f));
  Tarvic3StreamingState full(preset());
  std::mt19937 random(4);
  std::uniform_real_distribution<float> p(0.0f, 1.0f);
  full.spkcacheLength = 264;
  full.spkcacheCompressed = true;
  full.fifoLength = 40;
  for (auto& v : full.spkcachePreds) v = p(random);
  std::vector<float> predictions(436 * 8), highRes(3488 * 8), embeddings(132 * 512);
  for (auto& v : predictions) v = p(random);
  for (auto& v : embeddings) v = p(random);
  for (auto _ : state) {
    state.PauseTiming();
    Tarvic3StreamingState working = full;
    state.ResumeTiming();
    auto result = updater.update(working, embeddings, 132, predictions, highRes, 0, 4);
    benchmark::DoNotOptimize(result.probabilities.data());
  }
}
BENCHMARK(BM_StateUpdateWithCompression)->Unit(benchmark::kMicrosecond);

// Everything but a real model: frontend, projection, packing, read-back of
// float16 outputs, state updates. Reported as seconds per hour of audio.
void BM_PipelineTenMinutes(benchmark::State& state) {
  const auto block = speechLike(160000, 5);
  for (auto _ : state) {
    Tarvic3Diarizer diarizer(preset(), testModels());
    long frames = 0;
    for (int i = 0; i < 60; ++i) {
      diarizer.appendAudio(block);
      for (const auto& r : diarizer.processBufferedAudio()) frames += r.frameCount;
    }
    for (const auto& r : diarizer.finishStream()) frames += r.frameCount;
    benchmark::DoNotOptimize(frames);
  }
  state.counters["s_per_hour"] = benchmark::Counter(1.0 / 6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Seconds of audio per second of computing.
  state.counters["times_realtime"] = benchmark::Counter(600.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PipelineTenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

// Two voices taking turns, always speaking: every row is a speech row, the
// reference model's most expensive case (pitch, voice vectors, clustering).
std::vector<float> twoVoices(double seconds) {
  std::vector<float> audio(static_cast<size_t>(seconds * 16000), 0.0f);
  const size_t turn = 16000 * 3;
  for (size_t i = 0; i < audio.size(); ++i) {
    const bool second = (i / turn) % 2 == 1;
    const float f0 = second ? 210.0f : 115.0f, formant = second ? 900.0f : 550.0f;
    const float t = static_cast<float>(i) / 16000.0f;
    float value = 0;
    for (int k = 1; k * f0 < 4000.0f; ++k) {
      const float f = static_cast<float>(k) * f0;
      value += std::exp(-std::pow((f - formant) / 400.0f, 2.0f)) * std::sin(2 * std::numbers::pi_v<float> * f * t);
    }
    audio[i] = 0.05f * value * (0.7f + 0.3f * std::sin(2 * std::numbers::pi_v<float> * 3.0f * t));
  }
  return audio;
}

// The diarize command's work with the shipped reference model (built into
// <build>/models by the tarvic3-models target), ten minutes streamed in
// ten-second blocks; resident memory after two and after ten minutes.
void BM_ReferenceModelTenMinutes(benchmark::State& state) {
  const auto models = std::filesystem::path(ORVIK_BINARY_DIR) / "models";
  const auto audio = twoVoices(600);
  for (auto _ : state) {
    Tarvic3Diarizer diarizer(preset(), Tarvic3Models::load(preset(), models, ComputeUnits::all));
    long frames = 0;
    for (size_t at = 0, block = 0; at < audio.size(); at += 160000, ++block) {
      diarizer.appendAudio(std::span<const float>(audio).subspan(at, std::min<size_t>(160000, audio.size() - at)));
      for (const auto& r : diarizer.processBufferedAudio()) frames += r.frameCount;
      if (block == 11) state.counters["rss_2min_MB"] = residentMegabytes();
    }
    for (const auto& r : diarizer.finishStream()) frames += r.frameCount;
    benchmark::DoNotOptimize(frames);
    state.counters["rss_10min_MB"] = residentMegabytes();
  }
  state.counters["s_per_hour"] = benchmark::Counter(1.0 / 6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["times_realtime"] = benchmark::Counter(600.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReferenceModelTenMinutes)->Unit(benchmark::kSecond)->Iterations(1);

// Resident memory while one hour streams through (results are counted, not
// kept): it must not grow with the stream.
void BM_MemoryOneHourStream(benchmark::State& state) {
  const auto block = speechLike(160000, 6);
  for (auto _ : state) {
    Tarvic3Diarizer diarizer(preset(), testModels());
    double afterTenMinutes = 0;
    for (int i = 0; i < 360; ++i) {
      diarizer.appendAudio(block);
      benchmark::DoNotOptimize(diarizer.processBufferedAudio());
      if (i == 59) afterTenMinutes = residentMegabytes();
    }
    benchmark::DoNotOptimize(diarizer.finishStream());
    state.counters["rss_10min_MB"] = afterTenMinutes;
    state.counters["rss_60min_MB"] = residentMegabytes();
    state.counters["peak_rss_MB"] = peakMegabytes();
  }
}
BENCHMARK(BM_MemoryOneHourStream)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  Blas::setThreadCount(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
