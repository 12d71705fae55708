// The Linux backend on a real desktop: "frontmost" through the binary (the
// reply as a client sees it) and the workspace query behind it. Uses the
// desktop of $ORVIK_DESKTOP_DIR, else starts a headless one for the run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/linux/workspace/LinuxWorkspace.h"
#include "testlib/LinuxDesktop.h"

namespace {

using namespace orvik;

// The desktop for this run, stopped at exit when the run started it.
struct BenchDesktop {
  BenchDesktop() {
    if (std::getenv("ORVIK_DESKTOP_DIR")) return;
    std::string dir = std::string(ORVIK_BINARY_DIR) + "/desktop-bench";
    ::setenv("ORVIK_DESKTOP_DIR", dir.c_str(), 1);
    session_ = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session";
    std::system((session_ + " stop --dir " + dir + " 2>/dev/null").c_str());
    if (std::system((session_ + " start --apps gtk3,mousepad --dir " + dir + " >/dev/null 2>&1").c_str()) != 0) std::abort();
    dir_ = dir;
  }
  ~BenchDesktop() {
    if (!dir_.empty()) std::system((session_ + " stop --dir " + dir_ + " 2>/dev/null").c_str());
  }
  std::string session_, dir_;
};

BenchDesktop& desktop() {
  static BenchDesktop instance;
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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The desktop (if started here) stops with the static's destructor.
  return 0;
}
