// The snapshot walk of "app-state" over large simulated windows, key
// combination parsing, and one "app-click" round trip through the binary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "helper/apps/AppSnapshots.h"
#include "helper/apps/AppState.h"
#include "helper/input/KeyCombo.h"
#include "platform/Accessibility.h"
#include "platform/Platform.h"
#include "platform/sim/core/Desktop.h"
#include "support/Json.h"
#include "testlib/HelperProcess.h"

namespace {

using nlohmann::json;
using namespace orvik;

// A window of `elements` elements in blocks of 15 (a container, two
// buttons and twelve empty groups): two of every fifteen are listed, so
// 3000 elements give 400 records, the walk's two limits at once.
json largeWindow(int elements) {
  json blocks = json::array();
  for (int b = 0; b < elements / 15; ++b) {
    json children = json::array();
    for (int i = 0; i < 2; ++i) {
      children.push_back({{"role", "AXButton"}, {"title", "Button " + std::to_string(b) + "." + std::to_string(i)},
                          {"frame", {10 + i * 90, 10 + (b % 60) * 12, 80, 10}}, {"actions", {"AXPress"}}});
    }
    for (int i = 0; i < 12; ++i) children.push_back({{"role", "AXGroup"}});
    blocks.push_back({{"role", "AXGroup"}, {"children", children}});
  }
  return {{"apps",
           {{{"pid", 7}, {"name", "Big"}, {"bundle_id", "com.example.big"},
             {"windows", {{{"title", "Big"}, {"frame", {0, 0, 1440, 900}}, {"children", blocks}}}}}}}};
}

void BM_AppStateSnapshot(benchmark::State& state) {
  auto desktop = sim::Desktop::install();
  desktop->load(largeWindow(static_cast<int>(state.range(0))));
  json reply;
  for (auto _ : state) {
    reply = AppState::read(7, std::nullopt, false);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["listed"] = static_cast<double>(reply["elements"].size());
  state.counters["reply_bytes"] = static_cast<double>(support::dumpCompact(reply)->size());
  AppSnapshots::clear();
}
BENCHMARK(BM_AppStateSnapshot)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Serialising the reply into its line, as the reply writer does.
void BM_AppStateReplyLine(benchmark::State& state) {
  auto desktop = sim::Desktop::install();
  desktop->load(largeWindow(static_cast<int>(state.range(0))));
  json reply = AppState::read(7, std::nullopt, false);
  for (auto _ : state) benchmark::DoNotOptimize(support::dumpCompact(reply));
  AppSnapshots::clear();
}
BENCHMARK(BM_AppStateReplyLine)->Arg(3000)->Unit(benchmark::kMillisecond);

// The platform's share of the same walk: the port calls the walk makes per
// element (one multi-attribute read, the action names, the settable query
// where there is a value), depth first, at most 3000 elements, with none of
// the helper's own work. The helper's cost is the difference.
void BM_AppStateSimCallsOnly(benchmark::State& state) {
  auto desktop = sim::Desktop::install();
  desktop->load(largeWindow(static_cast<int>(state.range(0))));
  auto& ax = platform::get<platform::Accessibility>();
  auto window = desktop->world().elementOf(desktop->world().windowsFrontToBack().front());
  for (auto _ : state) {
    std::vector<platform::AXElement> pending{window};
    size_t visited = 0;
    while (!pending.empty() && visited < AppState::kMaxVisited) {
      auto element = pending.back();
      pending.pop_back();
      ++visited;
      std::vector<platform::AXValue> values;
      ax.copyMultipleAttributeValues(element, AppState::attributes(), values);
      std::vector<std::string> actions;
      ax.copyActionNames(element, actions);
      bool settable = false;
      if (!values[4].is<platform::AXErrorValue>()) ax.isAttributeSettable(element, "AXValue", settable);
      if (const auto* children = values.back().get<platform::AXArray>()) {
        for (auto child = children->rbegin(); child != children->rend(); ++child) {
          pending.push_back(*child->get<platform::AXElement>());
        }
      }
    }
    benchmark::DoNotOptimize(visited);
  }
}
BENCHMARK(BM_AppStateSimCallsOnly)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_KeyComboParse(benchmark::State& state) {
  auto desktop = sim::Desktop::install();
  const std::vector<const char*> texts{"cmd+shift+t", "ctrl+page_up", "F5", "+", "alt+opt+option+a", "hyper+a", "Return"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KeyCombo::parse(texts[i++ % texts.size()]));
  }
}
BENCHMARK(BM_KeyComboParse);

// Median round trip of one "app-click" by element (an accessibility press)
// through the binary's request queue and reply writer.
void BM_AppClickRoundTrip(benchmark::State& state) {
  test::HelperProcess helper(json::parse(R"({"apps": [{"pid": 7, "name": "Editor", "windows": [
    {"title": "Doc", "frame": [0, 0, 1280, 800], "children": [
      {"role": "AXButton", "title": "OK", "frame": [10, 10, 80, 30], "actions": ["AXPress"]}]}]}]})"));
  json snapshot = helper.request({{"cmd", "app-state"}, {"pid", 7}});
  json click{{"cmd", "app-click"}, {"pid", 7}, {"snapshot", snapshot["snapshot"]}, {"element", 1}};
  std::vector<double> microseconds;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    json reply = helper.request(click);
    microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (reply["via"] != "ax_press") state.SkipWithError("click was not an accessibility press");
  }
  std::sort(microseconds.begin(), microseconds.end());
  if (!microseconds.empty()) state.counters["median_us"] = microseconds[microseconds.size() / 2];
}
BENCHMARK(BM_AppClickRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
