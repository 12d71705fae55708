// A 1920×1080 window's picture on a headless X11 desktop, end to end as the
// picture commands take it (the capture tool, PNG decode, scale into the
// 1280×800 canvas, JPEG), beside ImageMagick's `import -window ID png:-`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/shared/SharedImages.h"

// Passed to posix_spawnp so children inherit this process's environment, including the display
// variables Desktop copies from env.sh.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns everything it printed; if popen fails the pointer
// is null and the text stays empty, and pclose runs when the pointer goes out of scope.
std::string output(const std::string& command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char chunk[256];
  size_t got;
  while (pipe && (got = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) text.append(chunk, got);
  return text;
}

// Standard output and error go to /dev/null; the result is the waitpid status, -1 when the spawn
// itself fails, and callers treat anything but 0 as failure.
int spawnQuietly(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

struct Desktop {
  // The process id in the name keeps the directories of concurrent runs apart.
  fs::path dir = fs::temp_directory_path() / ("orvik-capture-bench-" + std::to_string(getpid()));
  std::string window;
  Desktop() {
    std::string start = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session start --apps gtk3 --dir " +
                        dir.string() + " >/dev/null 2>&1";
    // A failed start leaves window empty, which both benchmarks report as "no desktop".
    if (std::system(start.c_str()) != 0) return;
    std::ifstream env(dir / "env.sh");
    for (std::string line; std::getline(env, line);) {
      auto eq = line.find('=');
      if (line.rfind("export ", 0) == 0 && eq != std::string::npos) {
        setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
      }
    }
    std::ifstream apps(dir / "apps");
    std::string name, pid;
    // The apps file's first two whitespace-separated words are taken as the app's name and its
    // pid.
    apps >> name >> pid;
    // The first visible window of that pid is taken, with the trailing newline stripped so the id
    // can be pasted into later commands.
    window = output("xdotool search --onlyvisible --pid " + pid + " | head -1");
    while (!window.empty() && window.back() == '\n') window.pop_back();
    // --sync waits for the resize, so the first capture already sees 1920×1080.
    output("xdotool windowmove " + window + " 0 0 windowsize --sync " + window + " 1920 1080");
  }
  ~Desktop() {
    std::string stop = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session stop --dir " + dir.string() +
                       " >/dev/null 2>&1";
    [[maybe_unused]] int status = std::system(stop.c_str());
    fs::remove_all(dir);
  }
};

// Built on first use and shared by both benchmarks; its destructor stops the session at static
// destruction, after main returns.
Desktop& desktop() {
  static Desktop instance;
  return instance;
}

void BM_CaptureToolToCanvasJpeg(benchmark::State& state) {
  auto& d = desktop();
  if (d.window.empty()) return state.SkipWithError("no desktop");
  auto path = (d.dir / "shot.png").string();
  orvik::platform::SharedImages images;
  for (auto _ : state) {
    // The capture tool writes the window's PNG to the same path each iteration.
    if (spawnQuietly({X11_CAPTURE_TOOL, "-x", "-o", "-r", "-t", "png", "-l" + d.window, path}) != 0) {
      return state.SkipWithError("capture failed");
    }
    auto image = images.decode(path);
    if (!image) return state.SkipWithError("decode failed");
    state.counters["width"] = image->width;
    state.counters["height"] = image->height;
    // The last argument keeps the aspect ratio at width 1280: a 1920×1080 capture gives 1080 ×
    // 1280 / 1920 = 720, with integer division.
    auto canvas = images.canvas(*image, 1280, 800, 1280, image->height * 1280 / image->width);
    // Encoding at quality 0.8 happens only when the canvas succeeded; otherwise the result stays
    // empty.
    auto jpeg = canvas ? images.encodeJpeg(*canvas, 0.8) : std::nullopt;
    benchmark::DoNotOptimize(jpeg);
    // Removing the file each iteration means a later decode can only read that iteration's
    // capture.
    fs::remove(path);
  }
}
BENCHMARK(BM_CaptureToolToCanvasJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageMagickImportPng(benchmark::State& state) {
  auto& d = desktop();
  if (d.window.empty()) return state.SkipWithError("no desktop");
  for (auto _ : state) {
    // The PNG goes to standard output, which spawnQuietly sends to /dev/null, so only capture and
    // encoding are timed.
    if (spawnQuietly({"import", "-window", d.window, "png:-"}) != 0) return state.SkipWithError("import failed");
  }
}
BENCHMARK(BM_ImageMagickImportPng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
