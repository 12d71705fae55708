// Hot keys: the cost of one tapped event in-process, and the latency of an
// event line from injection to standard output through the binary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "helper/hotkeys/KeyTap.h"
#include "platform/sim/core/Desktop.h"
#include "support/Clock.h"
#include "testlib/HelperProcess.h"

namespace {

using orvik::support::Json;
namespace type = orvik::platform::event_type;
namespace field = orvik::platform::event_field;
namespace flag = orvik::platform::event_flag;

orvik::platform::Event keyEvent(uint32_t eventType, int64_t key, uint64_t flags) {
  orvik::platform::Event event;
  event.type = eventType;
  event.flags = flags;
  event.timestampNs = 1;
  event.fields[field::kKeyboardKeycode] = key;
  event.fields[field::kKeyboardAutorepeat] = 0;
  return event;
}

// Typing that belongs to no hot key: the common case.
void BM_KeyTapHandleOrdinaryKeys(benchmark::State& state) {
  auto desktop = orvik::sim::Desktop::install();
  orvik::KeyTap tap([](const Json&) {});
  tap.arm(orvik::Chord::defaultCompose(), orvik::DictateKey::fn());
  const std::vector<orvik::platform::Event> stream{
      keyEvent(type::kKeyDown, 40, 0), keyEvent(type::kKeyUp, 40, 0),
      keyEvent(type::kFlagsChanged, 56, flag::kShift | flag::kLeftShift), keyEvent(type::kKeyDown, 0, flag::kShift),
      keyEvent(type::kKeyUp, 0, flag::kShift), keyEvent(type::kFlagsChanged, 56, 0)};
  size_t i = 0;
  for (auto _ : state) {
    const auto& event = stream[i++ % stream.size()];
    benchmark::DoNotOptimize(tap.handle(event.type, event));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyTapHandleOrdinaryKeys);

// Whole Option+Space presses with a taint: every event changes state and
// builds a line (given to a sink that drops it).
void BM_KeyTapHandleChordPresses(benchmark::State& state) {
  auto desktop = orvik::sim::Desktop::install();
  orvik::KeyTap tap([](const Json& line) { benchmark::DoNotOptimize(&line); });
  tap.arm(orvik::Chord::defaultCompose(), orvik::DictateKey::fn());
  const uint64_t option = flag::kAlternate | flag::kLeftAlternate;
  const std::vector<orvik::platform::Event> stream{
      keyEvent(type::kFlagsChanged, 58, option), keyEvent(type::kKeyDown, 49, option),
      keyEvent(type::kKeyDown, 40, option),      keyEvent(type::kKeyUp, 40, option),
      keyEvent(type::kKeyUp, 49, option),        keyEvent(type::kFlagsChanged, 58, 0)};
  size_t i = 0;
  for (auto _ : state) {
    const auto& event = stream[i++ % stream.size()];
    benchmark::DoNotOptimize(tap.handle(event.type, event));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyTapHandleChordPresses);

// From the simulated key press (its time stamp) to the "dictate.down" line
// read from the binary's standard output, on the same raw uptime clock.
void BM_EventLineLatencyThroughBinary(benchmark::State& state) {
  orvik::test::HelperProcess helper(Json::parse(R"({"apps": [], "permissions": {}})"));
  if (helper.request({{"cmd", "keys"}}).value("ok", false) != true) {
    state.SkipWithError("keys refused");
    return;
  }
  std::vector<double> samples;
  for (auto _ : state) {
    helper.control({{"cmd", "key-down"}, {"key", "fn"}});
    auto down = helper.nextEvent();
    uint64_t readAt = orvik::support::uptimeRawNs();
    double seconds = static_cast<double>(readAt - down.at("at_ns").get<uint64_t>()) / 1e9;
    samples.push_back(seconds);
    state.SetIterationTime(seconds);
    helper.control({{"cmd", "key-up"}, {"key", "fn"}});
    helper.nextEvent();
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = samples[samples.size() / 2] * 1e6;
    state.counters["p99_us"] = samples[samples.size() * 99 / 100] * 1e6;
  }
}
BENCHMARK(BM_EventLineLatencyThroughBinary)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
