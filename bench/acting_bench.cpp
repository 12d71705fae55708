// Acting on a real (headless) X11 desktop, beside xdotool doing the same:
// one click on a GTK button (the helper's round trip) and 200 typed
// characters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "testlib/GtkTestWindow.h"
#include "testlib/LinuxDesktop.h"

namespace {

namespace fs = std::filesystem;
using orvik::test::Json;

struct Desktop {
  fs::path dir = fs::temp_directory_path() / ("orvik-acting-bench-" + std::to_string(getpid()));
  bool ready = false;
  std::unique_ptr<orvik::test::GtkTestWindow> window;
  std::unique_ptr<orvik::test::HelperProcess> helper;
  Json state;
  Desktop() {
    std::string start = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session start --apps mousepad --dir " +
                        dir.string() + " >/dev/null 2>&1";
    if (std::system(start.c_str()) != 0) return;
    setenv("ORVIK_DESKTOP_DIR", dir.c_str(), 1);
    orvik::test::loadDesktopEnvironment();
    window = std::make_unique<orvik::test::GtkTestWindow>("Bench window");
    helper = std::make_unique<orvik::test::HelperProcess>(orvik::test::linuxHelper());
    state = orvik::test::awaitAppState(*helper, window->pid());
    ready = state["ok"] == true;
  }
  ~Desktop() {
    helper.reset();
    window.reset();
    std::string stop = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session stop --dir " + dir.string() +
                       " >/dev/null 2>&1";
    [[maybe_unused]] int status = std::system(stop.c_str());
    fs::remove_all(dir);
  }
  Json element(const std::string& role) {
    for (const auto& e : state["elements"]) {
      if (e.value("role", "") == role) return e;
    }
    return nullptr;
  }
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

void BM_AppClickOnGtkButton(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready) return state.SkipWithError("no desktop");
  Json request{{"cmd", "app-click"}, {"pid", d.window->pid()}, {"snapshot", d.state["snapshot"]},
               {"element", d.element("AXButton")["id"]}};
  for (auto _ : state) {
    if (d.helper->request(request)["ok"] != true) return state.SkipWithError("click failed");
  }
}
BENCHMARK(BM_AppClickOnGtkButton)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XdotoolClickOnTheSamePoint(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready) return state.SkipWithError("no desktop");
  auto button = d.element("AXButton")["frame"];
  auto window = d.state["window"];
  double scale = d.state["scale"];
  int x = int(window["x"].get<double>() + (button["x"].get<double>() + button["width"].get<double>() / 2) / scale);
  int y = int(window["y"].get<double>() + (button["y"].get<double>() + button["height"].get<double>() / 2) / scale);
  std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("xdotool failed");
  }
}
BENCHMARK(BM_XdotoolClickOnTheSamePoint)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string kText200 = [] {
  std::string text;
  while (text.size() < 200) text += "The quick brown fox jumps over the lazy dog. ";
  return text.substr(0, 200);
}();

void BM_AppType200Characters(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready) return state.SkipWithError("no desktop");
  auto entry = d.element("AXTextField")["id"];
  Json clear{{"cmd", "app-set-value"}, {"pid", d.window->pid()}, {"snapshot", d.state["snapshot"]}, {"element", entry},
             {"value", ""}};
  Json type{{"cmd", "app-type"}, {"pid", d.window->pid()}, {"snapshot", d.state["snapshot"]}, {"element", entry},
            {"text", kText200}};
  for (auto _ : state) {
    state.PauseTiming();
    d.helper->request(clear);
    state.ResumeTiming();
    if (d.helper->request(type)["ok"] != true) return state.SkipWithError("typing failed");
  }
}
BENCHMARK(BM_AppType200Characters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XdotoolType200Characters(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready) return state.SkipWithError("no desktop");
  auto entry = d.element("AXTextField")["id"];
  d.helper->request({{"cmd", "app-click"}, {"pid", d.window->pid()}, {"snapshot", d.state["snapshot"]}, {"element", entry}});
  std::string command = "xdotool type '" + kText200 + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("xdotool failed");
  }
}
BENCHMARK(BM_XdotoolType200Characters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
