// Request lines through the real binary: pipelined throughput of an on-main
// command ("ping") and an off-main one ("clock"), the round trip of a single
// request, and the same for a plain Node.js JSON-lines peer run beside it;
// and the server's resident memory over a million mixed requests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A child with piped standard input and output.
class Peer {
 public:
  explicit Peer(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~Peer() {
    ::close(in_);
    ::close(out_);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  void write(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::write(in_, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) std::abort();
      sent += static_cast<size_t>(n);
    }
  }
  pid_t pid() const { return pid_; }
  // Reads until `lines` newlines have arrived.
  void readLines(size_t lines) {
    char buffer[1 << 16];
    while (lines > 0) {
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) std::abort();
      lines -= static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

// ORVIK_BENCH_HELPER runs another build of the helper (an older one, to compare).
std::vector<std::string> helperCommand() {
  const char* other = std::getenv("ORVIK_BENCH_HELPER");
  return {other && *other ? other : ORVIK_HELPER_BINARY};
}
std::vector<std::string> nodeCommand() { return {"node", ORVIK_SOURCE_DIR "/bench/peer/jsonl-peer.js"}; }

void pipelined(benchmark::State& state, std::vector<std::string> command, const std::string& line) {
  Peer peer(std::move(command));
  peer.write("{\"cmd\":\"ping\"}\n");  // started and warm
  peer.readLines(1);
  const size_t batch = 20000;
  std::string lines;
  for (size_t i = 0; i < batch; ++i) lines += line + "\n";
  for (auto _ : state) {
    std::thread writer([&] { peer.write(lines); });
    peer.readLines(batch);
    writer.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}

void roundTrip(benchmark::State& state, std::vector<std::string> command, const std::string& line) {
  Peer peer(std::move(command));
  peer.write(line + "\n");
  peer.readLines(1);
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    peer.write(line + "\n");
    peer.readLines(1);
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
}

// Resident set size of a process in MiB.
double residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// A million requests of the kinds an assistant sends all day, over the demo
// desktop: memory after the first hundred thousand and after the million
// should be the same, give or take what allocators keep.
void memoryOverAMillionRequests(benchmark::State& state) {
  const std::vector<std::string> kinds = {
      R"({"cmd":"app-state","pid":101})",          R"({"cmd":"contacts-find","query":"a"})",
      R"({"cmd":"ping"})",                         R"({"cmd":"clock"})",
      R"({"cmd":"frontmost"})",                    R"({"cmd":"app-list"})",
      R"({"cmd":"window-text","pid":101})",        R"({"cmd":"contacts-resolve","handles":["x@example.com"]})",
      R"({"cmd":"secure-input"})",                 R"({"cmd":"announce","text":"hi","priority":"low"})",
  };
  const size_t batch = 10000;
  std::string lines;
  for (size_t i = 0; i < batch; ++i) lines += kinds[i % kinds.size()] + "\n";
  for (auto _ : state) {
    Peer peer(helperCommand());
    double after100k = 0;
    for (size_t sent = 0; sent < 1'000'000; sent += batch) {
      std::thread writer([&] { peer.write(lines); });
      peer.readLines(batch);
      writer.join();
      if (sent + batch == 100'000) after100k = residentMiB(peer.pid());
    }
    double after1M = residentMiB(peer.pid());
    state.counters["rss_100k_MiB"] = after100k;
    state.counters["rss_1M_MiB"] = after1M;
    state.counters["growth_pct"] = 100.0 * (after1M - after100k) / after100k;
  }
}

const std::string kPing = R"({"cmd":"ping"})";
const std::string kClock = R"({"cmd":"clock"})";

}  // namespace

BENCHMARK_CAPTURE(pipelined, helper_ping, helperCommand(), kPing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pipelined, helper_clock, helperCommand(), kClock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pipelined, node_ping, nodeCommand(), kPing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pipelined, node_clock, nodeCommand(), kClock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(roundTrip, helper_ping, helperCommand(), kPing)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(roundTrip, helper_clock, helperCommand(), kClock)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(roundTrip, node_ping, nodeCommand(), kPing)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(memoryOverAMillionRequests)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
