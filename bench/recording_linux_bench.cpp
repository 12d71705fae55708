// One meeting take on the real sound server: the record process's CPU over
// 60 s (a share of one core) and its peak resident memory, while one sound
// plays into the speakers and another feeds the microphone. The first
// argument is the players' latency in ms (0: the server's default, as a
// music player): the sinks push to their monitors as often as their most
// eager client asks, and every push wakes the recorder. The second is what
// plays: two pure tones (0), or two synthetic voices talking (1). Pure tones
// are the encoder's worst case: it cannot spend the bit rate on them and
// encodes each frame up to six times trying. Uses the desktop of
// $ORVIK_DESKTOP_DIR (started with --audio), else starts one for the run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>

#include "BenchDesktop.h"
#include "linux/SoundTools.h"

namespace {

using namespace orvik;
using namespace std::chrono_literals;

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
  auto text = test::readText("/proc/" + std::to_string(pid) + "/stat");
  auto fields = text.substr(text.rfind(')') + 2);
  std::istringstream in(fields);
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A minute of one synthetic voice reading, at 48 kHz in two channels.
std::string speechFile(const std::filesystem::path& dir, const std::string& voice, const std::string& text) {
  auto spoken = (dir / (voice + "-once.wav")).string(), looped = (dir / (voice + ".wav")).string();
  orvik::testing::runCapture("espeak-ng -v " + voice + " -w '" + spoken + "' '" + text + "' 2>&1");
  orvik::testing::runCapture("ffmpeg -v error -y -stream_loop 30 -i '" + spoken + "' -t 60 -ar 48000 -ac 2 '" + looped +
                            "' 2>&1");
  return looped;
}

double peakResidentMiB(pid_t pid) {
  auto text = test::readText("/proc/" + std::to_string(pid) + "/status");
  auto at = text.find("VmHWM:");
  return at == std::string::npos ? 0 : std::stod(text.substr(at + 6)) / 1024.0;
}

void BM_RecordOneMinute(benchmark::State& state) {
  static bench::BenchDesktop desktop("desktop-bench-audio", "--audio");
  auto dir = std::filesystem::temp_directory_path() / ("orvik-record-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto env = test::desktopEnvironment();
  int latencyMs = int(state.range(0));
  bool voices = state.range(1) == 1;
  auto played = voices ? speechFile(dir, "en", "Good morning everyone, the quarterly numbers look better than we "
                                               "expected, and the release went out on Tuesday without problems.")
                       : test::toneFile(dir, 440);
  auto spoken = voices ? speechFile(dir, "en+f3", "Thanks. I have a question about the budget for next year: could we "
                                                  "go over the hiring plan once more before we decide?")
                       : test::toneFile(dir, 1000);
  test::Player speakers(played, "speakers", env, latencyMs);
  test::Player feed(spoken, "micsrc", env, latencyMs);
  if (!speakers.playing() || !feed.playing()) state.SkipWithError("the players did not start");
  for (auto _ : state) {
    test::HelperProcess recorder(test::linuxHelper({"record", (dir / "take.m4a").string()}));
    if (recorder.readLine(20s) != "ready") {
      state.SkipWithError("the recorder did not start");
      break;
    }
    double before = cpuSeconds(recorder.pid());
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(60s);
    double used = cpuSeconds(recorder.pid()) - before;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_percent_of_one_core"] = 100.0 * used / wall;
    state.counters["peak_rss_MiB"] = peakResidentMiB(recorder.pid());
    recorder.send("stop");
    recorder.wait(15s);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecordOneMinute)
    ->Args({20, 0})
    ->Args({0, 0})
    ->Args({20, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
