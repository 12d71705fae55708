// Reading real applications through the binary on a headless desktop,
// side by side with the same walk in pyatspi (what Linux accessibility
// test tools are built on): "app-state" of the GTK 3 and GTK 4 widget
// factories; "frontmost"; "window-text" of mousepad holding 2,000 lines. Uses the
// desktop of $ORVIK_DESKTOP_DIR, else starts one for the run. Compare the
// medians (--benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/atspi/AtspiAccessibility.h"
#include "BenchDesktop.h"
#include "testlib/LinuxDesktop.h"

namespace {

using namespace orvik;

bench::BenchDesktop& desktop() {
  static bench::BenchDesktop instance("desktop-atspi-bench", "--apps gtk3,gtk4,mousepad");
  return instance;
}

void appState(benchmark::State& state, const char* app) {
  desktop();
  test::HelperProcess helper(test::linuxHelper());
  const test::Json request = {{"cmd", "app-state"}, {"pid", test::desktopApps().at(app)}};
  auto first = helper.request(request, std::chrono::seconds(60));
  if (first["ok"] != true) state.SkipWithError("app-state failed");
  for (auto _ : state) benchmark::DoNotOptimize(helper.request(request, std::chrono::seconds(60)));
  state.counters["listed"] = static_cast<double>(first["elements"].size());
}

// The same window walked by pyatspi reading the same attributes; each
// iteration is one walk in a process that has walked it once already
// (pyatspi's own cache warm), timed by the script.
void pyatspiWalk(benchmark::State& state, const char* app) {
  desktop();
  test::loadDesktopEnvironment();
  std::string script = std::string(ORVIK_SOURCE_DIR) + "/bench/pyatspi_walk.py";
  std::string command = "/usr/bin/python3 " + script + " " + std::to_string(test::desktopApps().at(app)) + " 2";
  double nodes = 0;
  for (auto _ : state) {
    FILE* walk = ::popen(command.c_str(), "r");
    char line[256];
    double ms = -1;
    while (walk && std::fgets(line, sizeof line, walk)) {
      auto json = test::Json::parse(line, nullptr, false);
      if (json.contains("ms")) {
        ms = json["ms"].get<double>();
        nodes = json["nodes"].get<double>();
      }
    }
    if (walk) ::pclose(walk);
    if (ms < 0) {
      state.SkipWithError("pyatspi walk failed");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["nodes"] = nodes;
}

void BM_AppStateGtk3(benchmark::State& state) { appState(state, "gtk3"); }
void BM_PyatspiWalkGtk3(benchmark::State& state) { pyatspiWalk(state, "gtk3"); }
void BM_AppStateGtk4(benchmark::State& state) { appState(state, "gtk4"); }
void BM_PyatspiWalkGtk4(benchmark::State& state) { pyatspiWalk(state, "gtk4"); }
BENCHMARK(BM_AppStateGtk3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_PyatspiWalkGtk3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_AppStateGtk4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PyatspiWalkGtk4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_Frontmost(benchmark::State& state) {
  desktop();
  test::HelperProcess helper(test::linuxHelper());
  const test::Json request = {{"cmd", "frontmost"}};
  if (helper.request(request)["ok"] != true) state.SkipWithError("frontmost failed");
  for (auto _ : state) benchmark::DoNotOptimize(helper.request(request));
}
BENCHMARK(BM_Frontmost)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

// mousepad's document set to 2,000 lines through the accessibility
// service, then read back as window text.
void BM_WindowTextMousepad2000Lines(benchmark::State& state) {
  desktop();
  test::loadDesktopEnvironment();
  pid_t pid = test::desktopApps().at("mousepad");
  std::string error;
  auto ax = atspi::AtspiAccessibility::open({}, error);
  std::string document;
  for (int i = 0; i < 2000; ++i) document += "line " + std::to_string(i) + " of the benchmark document\n";
  auto area = ax ? test::findAccessible(*ax, pid, "AXRole", platform::AXValue("AXTextArea")) : std::nullopt;
  bool filled = area && ax->setAttributeValue(*area, "AXValue", platform::AXValue(document)) == 0;
  if (!filled) {
    state.SkipWithError("no text area in mousepad");
    return;
  }
  test::HelperProcess helper(test::linuxHelper());
  const test::Json request = {{"cmd", "window-text"}, {"pid", pid}};
  auto first = helper.request(request, std::chrono::seconds(60));
  if (first["ok"] != true) state.SkipWithError("window-text failed");
  for (auto _ : state) benchmark::DoNotOptimize(helper.request(request, std::chrono::seconds(60)));
  state.counters["characters"] = static_cast<double>(first["text"].get<std::string>().size());
}
BENCHMARK(BM_WindowTextMousepad2000Lines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
