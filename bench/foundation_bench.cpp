// In-process costs of the foundation: a 12-attribute multi read on the
// simulated desktop, and learning the screen-recording grant from a fresh
// copy of the program.
#include <benchmark/benchmark.h>

#include "helper/apps/AXRead.h"
#include "helper/system/System.h"
#include "platform/Accessibility.h"
#include "platform/sim/core/Desktop.h"

namespace {

using orvik::support::Json;

// One call per iteration reads twelve attributes of a single simulated button. Each of them is
// given in the node named "b", AXFocused through its attributes map.
void readValues12(benchmark::State& state) {
  auto desktop = orvik::sim::Desktop::install();
  desktop->load(Json::parse(R"({"apps": [{"pid": 5, "windows": [{"title": "W", "children": [
      {"name": "b", "role": "AXButton", "subrole": "AXCloseButton", "title": "Close", "description": "close",
       "value": 1, "placeholder": "p", "enabled": true, "selected": false, "frame": [1, 2, 3, 4],
       "attributes": {"AXFocused": false}}]}]}]})"));
  auto element = desktop->world().elementOf(*desktop->world().nodeNamed("b"));
  const std::vector<std::string> attributes{"AXRole",  "AXSubrole",  "AXTitle",    "AXDescription",
                                            "AXValue", "AXPlaceholderValue", "AXEnabled", "AXFocused",
                                            "AXSelected", "AXPosition", "AXSize",    "AXChildren"};
  // The element and the attribute list are built once, outside the timed loop.
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvik::AXRead::readValues(element, attributes, true));
  }
}
BENCHMARK(readValues12);

// Only selfPath is changed: the executables record is read, edited and written back, so its other
// fields keep the simulation's values.
void screenRecordingNow(benchmark::State& state) {
  auto desktop = orvik::sim::Desktop::install();
  auto executables = desktop->world().executables();
  executables.selfPath = ORVIK_HELPER_BINARY;
  desktop->world().setExecutables(executables);
  // Timed in real time, not CPU time.
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvik::System::screenRecordingNow());
  }
}
BENCHMARK(screenRecordingNow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
