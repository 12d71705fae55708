// Screen reading and pictures: the window-text walk over a large window, the
// capture conversion of a large PNG, and the app-screenshot canvas.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "helper/screen/WindowPicturePng.h"
#include "helper/screen/ExposedApps.h"
#include "helper/screen/WebBrowsers.h"
#include "helper/screen/WindowText.h"
#include "platform/sim/core/Desktop.h"
#include "support/ChildProcess.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A PNG of the simulated capture tool's pattern, width × height pixels.
std::string patternPng(int width, int height) {
  // The file name carries both dimensions, so each size gets its own PNG in the temporary
  // directory and a rerun writes over the same file.
  auto path = fs::temp_directory_path() / ("orvik-bench-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
  orvik::support::ChildCommand child;
  child.path = ORVIK_BINARY_DIR "/tools/sim-screencapture/orvik_sim_screencapture";
  child.args = {"-x", "-o", "-r", "-t", "png", "-l1", path.string()};
  // The simulated capture tool reads the pattern's kind and size from this variable, for example
  // "png 2880 1800" for the JPEG benchmark.
  child.extraEnv = {{"ORVIK_SIM_CAPTURE", "png " + std::to_string(width) + " " + std::to_string(height)}};
  orvik::support::runChild(child, std::chrono::seconds(30));
  return path.string();
}

void BM_WindowText6000Elements(benchmark::State& state) {
  auto desktop = orvik::sim::Desktop::install();
  json children = json::array();
  // Rows reuse values every thousand children, so child 1234 reads "row 234"; all children share
  // one small frame inside the window.
  for (int i = 0; i < 5999; ++i) {
    children.push_back({{"role", "AXStaticText"}, {"value", "row " + std::to_string(i % 1000)}, {"frame", {10, 10, 100, 20}}});
  }
  // One app with pid 10 is loaded and made frontmost, and its only window holds all the children;
  // the pid matches the one WindowText::read is asked for below.
  desktop->load({{"apps", {{{"pid", 10}, {"name", "Editor"},
                            {"windows", {{{"title", "Big"}, {"frame", {0, 0, 1000, 800}}, {"children", children}}}}}}},
                 {"frontmost", 10}});
  // Nothing is blocked, and the exposed-app and browser sets are default-constructed, so only the
  // text walk itself is measured.
  auto blocked = orvik::Blocklist::none();
  orvik::ExposedApps exposed;
  orvik::WebBrowsers browsers;
  size_t characters = 0;
  for (auto _ : state) {
    auto reply = orvik::WindowText::read(10, blocked, exposed, browsers);
    // Only the last reply's size survives the loop; get_ref throws nlohmann's type_error if "text"
    // is missing or not a string.
    characters = reply["text"].get_ref<const std::string&>().size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["text_bytes"] = double(characters);
}
BENCHMARK(BM_WindowText6000Elements)->Unit(benchmark::kMillisecond);

void BM_CaptureJpegFrom2880x1800(benchmark::State& state) {
  auto desktop = orvik::sim::Desktop::install();
  // The PNG is made once before the loop, so the child process is not timed, only the conversion.
  auto path = patternPng(2880, 1800);
  size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = orvik::WindowPicture::jpeg(path);
    // A failed conversion reports zero bytes instead of stopping the benchmark.
    bytes = jpeg ? jpeg->size() : 0;
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_bytes"] = double(bytes);
  fs::remove(path);
}
BENCHMARK(BM_CaptureJpegFrom2880x1800)->Unit(benchmark::kMillisecond);

void BM_ScreenshotCanvasOf2560x1600(benchmark::State& state) {
  auto desktop = orvik::sim::Desktop::install();
  auto path = patternPng(2560, 1600);
  // The converter is built once with its four size arguments and then only applied inside the
  // loop.
  auto convert = orvik::WindowPicture::canvas(1280, 800, 1280, 800);
  size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = convert(path);
    bytes = jpeg ? jpeg->size() : 0;
    benchmark::DoNotOptimize(jpeg);
  }
  state.counters["jpeg_bytes"] = double(bytes);
  fs::remove(path);
}
BENCHMARK(BM_ScreenshotCanvasOf2560x1600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
