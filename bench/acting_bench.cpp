// Acting on a real (headless) X11 desktop, beside xdotool doing the same:
// one click on a GTK button (the helper's round trip), 200 typed
// characters, and the time from an injected hot-key chord to its event line.
#include <benchmark/benchmark.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// Shift+K armed as the compose chord; the chord injected through XTEST by
// this process; timed until the helper's "compose.down" line is read.
void BM_ChordToEventLine(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready) return state.SkipWithError("no desktop");
  if (d.helper->request({{"cmd", "keys"}, {"compose", {{"modifiers", {"shift"}}, {"keycode", 40}}}})["ok"] != true) {
    return state.SkipWithError("keys refused");
  }
  Display* display = XOpenDisplay(nullptr);
  KeyCode shift = XKeysymToKeycode(display, XStringToKeysym("Shift_L"));
  KeyCode k = XKeysymToKeycode(display, XStringToKeysym("k"));
  std::vector<double> latencies;
  int missed = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, k, True, CurrentTime);
    XFlush(display);
    Json down;
    try {
      down = d.helper->nextEvent(std::chrono::seconds(2));
    } catch (const std::exception&) {
    }
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    XTestFakeKeyEvent(display, k, False, CurrentTime);
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XSync(display, False);
    if (down.is_object() && down.value("event", "") == "compose.down") {
      latencies.push_back(took);
      try {
        d.helper->nextEvent(std::chrono::seconds(2));  // compose.up
      } catch (const std::exception&) {
      }
    } else {
      ++missed;
    }
    state.ResumeTiming();
  }
  XCloseDisplay(display);
  state.counters["missed"] = missed;
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
}
BENCHMARK(BM_ChordToEventLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
