// The Linux backend on a real desktop: "frontmost" through the binary (the
// reply as a client sees it) and the workspace query behind it. Uses the
// desktop of $ORVIK_DESKTOP_DIR, else starts a headless one for the run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/linux/workspace/LinuxWorkspace.h"
#include "BenchDesktop.h"
#include "testlib/LinuxDesktop.h"

namespace {

using namespace orvik;

bench::BenchDesktop& desktop() {
  static bench::BenchDesktop instance("desktop-bench", "--apps gtk3,mousepad");
  return instance;
}

void BM_FrontmostCommand(benchmark::State& state) {
  desktop();
  test::HelperProcess helper(test::linuxHelper());
  const test::Json request = {{"cmd", "frontmost"}};
  if (helper.request(request)["ok"] != true) state.SkipWithError("no frontmost application");
  for (auto _ : state) benchmark::DoNotOptimize(helper.request(request));
}
BENCHMARK(BM_FrontmostCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorkspaceFrontmost(benchmark::State& state) {
  desktop();
  test::loadDesktopEnvironment();
  auto workspace = std::make_shared<linux_desktop::LinuxWorkspace>();
  for (auto _ : state) benchmark::DoNotOptimize(workspace->frontmostApplication());
}
BENCHMARK(BM_WorkspaceFrontmost)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
