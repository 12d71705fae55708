// Acting on a real (headless) X11 desktop, beside xdotool doing the same:
// one click on a GTK button (the helper's round trip) and 200 typed
// characters; and the latency of a hot key's event line from the chord's
// injection.
#include <benchmark/benchmark.h>
// Xlib after the rest: its macros (None, Bool) clash with C++ names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

// One headless session per process, in a temporary folder named by the pid, with a GTK test window
// and a helper process. ready is true only if the session started, the window's state came back
// ok, and raising the window reported the window's own pid. state keeps that first app-state
// reply, whose snapshot, elements, window frame and scale every benchmark reuses.
struct Desktop {
  fs::path dir = fs::temp_directory_path() / ("orvik-acting-bench-" + std::to_string(getpid()));
  bool ready = false;
  std::unique_ptr<orvik::test::GtkTestWindow> window;
  std::unique_ptr<orvik::test::HelperProcess> helper;
  Json state;
  Desktop() {
    std::string start = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session start --apps mousepad --dir " +
                        dir.string() + " >/dev/null 2>&1";
    // On a failed start the constructor returns with ready false and window and helper left null;
    // every benchmark checks ready before touching them.
    if (std::system(start.c_str()) != 0) return;
    // The variable is set only once the session is known to be running.
    setenv("ORVIK_DESKTOP_DIR", dir.c_str(), 1);
    orvik::test::loadDesktopEnvironment();
    window = std::make_unique<orvik::test::GtkTestWindow>("Bench window");
    helper = std::make_unique<orvik::test::HelperProcess>(orvik::test::linuxHelper());
    state = orvik::test::awaitAppState(*helper, window->pid());
    // Keys go to the focused window: ours, as a user's typing would.
    ready = state["ok"] == true && orvik::test::bringToFront(*helper, window->pid())["pid"] == window->pid();
  }
  // The helper and the window are released first, while the session they run in still exists.
  ~Desktop() {
    helper.reset();
    window.reset();
    std::string stop = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session stop --dir " + dir.string() +
                       " >/dev/null 2>&1";
    // A failing stop is ignored, so the folder is still removed.
    [[maybe_unused]] int status = std::system(stop.c_str());
    fs::remove_all(dir);
  }
  // Returns the first listed element with this role, in snapshot order, or JSON null when none
  // matches.
  Json element(const std::string& role) {
    for (const auto& e : state["elements"]) {
      if (e.value("role", "") == role) return e;
    }
    return nullptr;
  }
};

// A function-local static: the session starts when the first benchmark runs and stops once, at
// program exit.
Desktop& desktop() {
  static Desktop instance;
  return instance;
}

void BM_AppClickOnGtkButton(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready) return state.SkipWithError("no desktop");
  // Built once, so every iteration clicks the same element id from the same snapshot.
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
  // Frame coordinates are divided by the scale and the window origin is not: window x 100, button
  // x 20 and width 80 at scale 2 give 100 + (20 + 40) / 2 = 130, the button's centre.
  int x = int(window["x"].get<double>() + (button["x"].get<double>() + button["width"].get<double>() / 2) / scale);
  int y = int(window["y"].get<double>() + (button["y"].get<double>() + button["height"].get<double>() / 2) / scale);
  std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("xdotool failed");
  }
}
BENCHMARK(BM_XdotoolClickOnTheSamePoint)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 45-character sentence is repeated five times, giving 225 characters, then cut to exactly
// 200.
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
    // The field is cleared outside the timed part, so each timed request types into an empty
    // field.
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
  // One click focuses the entry beforehand, because xdotool types into whatever has focus.
  d.helper->request({{"cmd", "app-click"}, {"pid", d.window->pid()}, {"snapshot", d.state["snapshot"]}, {"element", entry}});
  // The shell quoting holds only because the text contains no single quote.
  std::string command = "xdotool type '" + kText200 + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("xdotool failed");
  }
}
// Fixed at three iterations.
BENCHMARK(BM_XdotoolType200Characters)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Shift+K armed as the compose chord, pressed through XTEST from this
// process: from the K press leaving it to the "compose.down" line read from
// the helper's standard output. Runs last: the armed chord would swallow a
// typed capital K.
void BM_ChordToEventLine(benchmark::State& state) {
  auto& d = desktop();
  if (!d.ready) return state.SkipWithError("no desktop");
  // Only the chord's definition for the helper; the key actually pressed is looked up from the
  // display below.
  constexpr int kVirtualK = 40;
  Json arm{{"cmd", "keys"}, {"compose", {{"modifiers", {"shift"}}, {"keycode", kVirtualK}}}};
  if (d.helper->request(arm)["ok"] != true) return state.SkipWithError("keys refused");
  // XCloseDisplay is the deleter, so the display closes on every return path.
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) return state.SkipWithError("no display");
  unsigned shift = XKeysymToKeycode(display.get(), XK_Shift_L);
  unsigned k = XKeysymToKeycode(display.get(), XK_k);
  auto press = [&](unsigned code, bool down) {
    XTestFakeKeyEvent(display.get(), code, down ? True : False, CurrentTime);
  };
  // Waits up to two seconds. A timeout or other exception becomes "nothing", which then fails the
  // check below.
  auto next = [&]() -> std::string {
    try {
      return d.helper->nextEvent(std::chrono::seconds(2)).value("event", "");
    } catch (const std::exception&) {
      return "nothing";
    }
  };
  std::vector<double> samples;
  for (auto _ : state) {
    // Shift is pressed and synced before the clock starts, so only the K press is timed.
    press(shift, true);
    XSync(display.get(), False);
    auto start = std::chrono::steady_clock::now();
    press(k, true);
    // XFlush sends the press without waiting for the server's answer, unlike XSync.
    XFlush(display.get());
    std::string down = next();
    // The clock stops once the down line is read; the release and the up line are not timed.
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    press(k, false);
    press(shift, false);
    XSync(display.get(), False);
    std::string up = next();
    if (down != "compose.down" || up != "compose.up") {
      state.SkipWithError(("expected compose.down and compose.up, read " + down + " and " + up).c_str());
      break;
    }
    // With UseManualTime, this measured time is what the benchmark reports.
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
  }
  // Runs after the loop whether it ended normally or by the error break, so the armed chord cannot
  // keep swallowing keys.
  d.helper->request({{"cmd", "keys-suspend"}, {"on", true}});
  if (state.error_occurred() || samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  // Sorted samples: the median is at index size/2, and with 1000 samples the p99 is at index 990.
  state.counters["median_ms"] = samples[samples.size() / 2] * 1e3;
  state.counters["p99_ms"] = samples[samples.size() * 99 / 100] * 1e3;
}
BENCHMARK(BM_ChordToEventLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1000);

}  // namespace

BENCHMARK_MAIN();
