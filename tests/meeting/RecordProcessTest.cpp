// The "record" command as a process: command lines and refusals, the stop
// triggers, and the file it leaves, checked with ffprobe and by decoding.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <functional>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "AudioFileCheck.h"

extern char** environ;

namespace orvik {
namespace {

using namespace std::chrono_literals;
using orvik::testing::decode;
using orvik::testing::probe;
using orvik::testing::tonePower;

struct Finished {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// One run of the driver with pipes on all three standard streams.
class RecorderRun {
 public:
  RecorderRun(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> argv = {MEETING_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, MEETING_DRIVER, &actions, nullptr, argp.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    outReader_ = std::thread([this, fd = out[0]] { drain(fd, out_); });
    errReader_ = std::thread([this, fd = err[0]] { drain(fd, err_); });
  }
  ~RecorderRun() {
    if (stdin_ >= 0) close(stdin_);
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
  }

  void write(const std::string& text) { ASSERT_EQ(::write(stdin_, text.data(), text.size()), ssize_t(text.size())); }
  void closeInput() {
    close(stdin_);
    stdin_ = -1;
  }
  void signal(int number) { kill(pid_, number); }
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        if (out_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  Finished wait() {
    int raw = 0;
    waitpid(pid_, &raw, 0);
    if (stdin_ >= 0) closeInput();
    outReader_.join();
    errReader_.join();
    Finished result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.out = out_;
    result.err = err_;
    return result;
  }

 private:
  void drain(int fd, std::string& into) {
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
      std::lock_guard lock(mutex_);
      into.append(chunk, size_t(got));
    }
    close(fd);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::mutex mutex_;
  std::string out_, err_;
  std::thread outReader_, errReader_;
};

class RecordProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvik-record-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    writeWorld(kWorld);
  }
  static constexpr const char* kWorld = R"({"audio": {
      "devices": [
        {"uid": "out", "name": "Speakers", "output": true, "rate": 48000},
        {"uid": "mic", "name": "Built-in Microphone", "inputs": [1], "rate": 48000,
         "source": {"kind": "sine", "frequency": 1000, "level": 0.5}},
        {"uid": "usb", "name": "USB Mic", "inputs": [1], "rate": 44100,
         "source": {"kind": "sine", "frequency": 1000, "level": 0.5}}],
      "defaultInput": "mic", "defaultOutput": "out",
      "system": {"kind": "sine", "frequency": 440, "level": 0.5},
      "permission": {"preflight": 0}}})";
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void writeWorld(const std::string& json) { std::ofstream(dir_ / "world.json") << json; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> env(const std::string& script = "") const {
    std::vector<std::string> result = {"ORVIK_SIM_WORLD=" + path("world.json")};
    if (!script.empty()) result.push_back("ORVIK_SIM_SCRIPT=" + script);
    return result;
  }

  static long summaryField(const std::string& out, const std::string& key) {
    auto at = out.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::stol(out.substr(at + key.size() + 2));
  }

  // The file holds the system tone on channel 1 and the microphone tone on
  // channel 2, for as long as the summary says.
  void expectTwoToneFile(const std::string& file, const Finished& run) {
    auto probed = probe(file);
    ASSERT_TRUE(probed.ok) << run.err;
    EXPECT_EQ(probed.codec, "aac");
    EXPECT_EQ(probed.sampleRate, 16000);
    EXPECT_EQ(probed.channels, 2);
    long total = summaryField(run.out, "total_ms");
    EXPECT_NEAR(probed.durationSeconds * 1000, double(total), 100.0);
    auto planes = decode(file, 2);
    size_t from = 16000 / 2, to = planes[0].size() - 16000 / 4;
    ASSERT_GT(to, from);
    EXPECT_GT(tonePower(planes[0], from, to, 440, 16000), 0.03);
    EXPECT_LT(tonePower(planes[0], from, to, 1000, 16000), 0.001);
    EXPECT_GT(tonePower(planes[1], from, to, 1000, 16000), 0.03);
    EXPECT_LT(tonePower(planes[1], from, to, 440, 16000), 0.001);
  }

  std::filesystem::path dir_;
};

TEST_F(RecordProcess, EveryStopTriggerFinishesTheFile) {
  struct Trigger {
    const char* name;
    std::function<void(RecorderRun&)> stop;
  };
  const std::vector<Trigger> triggers = {
      {"stop line", [](RecorderRun& run) { run.write("stop\n"); }},
      {"SIGTERM", [](RecorderRun& run) { run.signal(SIGTERM); }},
      {"SIGINT", [](RecorderRun& run) { run.signal(SIGINT); }},
      {"stop twice, then SIGTERM", [](RecorderRun& run) {
         run.write("stop\nstop\n");
         run.signal(SIGTERM);
       }},
  };
  for (const auto& trigger : triggers) {
    SCOPED_TRACE(trigger.name);
    auto file = path("take.m4a");
    RecorderRun run({"record", file}, env());
    ASSERT_TRUE(run.waitForOutput("ready\n", 10s));
    std::this_thread::sleep_for(3s);
    trigger.stop(run);
    auto done = run.wait();
    EXPECT_EQ(done.status, 0) << done.err;
    ASSERT_EQ(done.out.rfind("ready\naudible audible_ms=", 0), 0u) << done.out;
    EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), 2) << done.out;
    // At least the 3 s waited before stopping; a loaded machine may take the
    // stop a little later, which only lengthens the take.
    EXPECT_GE(summaryField(done.out, "total_ms"), 2900);
    EXPECT_GT(summaryField(done.out, "sys_ms"), 2500);
    EXPECT_GT(summaryField(done.out, "mic_ms"), 2500);
    EXPECT_EQ(summaryField(done.out, "stalled_ms"), 0);
    expectTwoToneFile(file, done);
  }
}

TEST_F(RecordProcess, OtherInputLinesAndEndOfInputDoNotStop) {
  auto file = path("take.m4a");
  RecorderRun run({"record", file}, env());
  ASSERT_TRUE(run.waitForOutput("ready\n", 10s));
  run.write(" stop\nSTOP\nstop \n");
  run.closeInput();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(run.waitForOutput("audible", 10ms));
  run.signal(SIGTERM);
  auto done = run.wait();
  EXPECT_EQ(done.status, 0);
  EXPECT_NE(done.out.find("audible"), std::string::npos);
}

TEST_F(RecordProcess, TheParentsExitStopsTheRecording) {
  auto file = path("take.m4a");
  // A shell starts the recorder in the background and exits after 2 s; the
  // recorder's output pipe ends when the recorder itself exits.
  std::string command = "sh -c '\"$0\" record \"$1\" & sleep 2' " + std::string(MEETING_DRIVER) + " " + file;
  std::string world = "ORVIK_SIM_WORLD=" + path("world.json");
  auto output = orvik::testing::runCapture(world + " " + command + " 2>" + path("err.txt"));
  std::ifstream errFile(path("err.txt"));
  std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(err.find("record: parent exited; finalizing the take\n"), std::string::npos) << err;
  ASSERT_NE(output.find("audible audible_ms="), std::string::npos) << output << err;
  Finished finished{0, output, err};
  expectTwoToneFile(file, finished);
}

TEST_F(RecordProcess, ARemovedMicrophoneRebuildsTheGraphWithoutAGap) {
  auto file = path("take.m4a");
  auto script = R"([{"atMs": 1500, "command": {"cmd": "audio.remove-device", "uid": "usb"}}])";
  RecorderRun run({"record", file, "--microphones", R"(["USB Mic", null])"}, env(script));
  ASSERT_TRUE(run.waitForOutput("ready\n", 10s));
  std::this_thread::sleep_for(3500ms);
  run.write("stop\n");
  auto done = run.wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find("record: rebuilt the capture graph (the microphone went away)\n"), std::string::npos)
      << done.err;
  expectTwoToneFile(file, done);
  // System audio all the way through: no 100 ms stretch without it.
  auto planes = decode(file, 2);
  for (size_t at = 4000; at + 1600 < planes[0].size() - 4000; at += 1600) {
    EXPECT_GT(orvik::testing::rms(planes[0], at, at + 1600), 0.1) << "gap at " << at / 16 << " ms";
  }
}

TEST_F(RecordProcess, AKilledRecorderLeavesEveryFinishedFragment) {
  auto file = path("take.m4a");
  RecorderRun run({"record", file}, env());
  ASSERT_TRUE(run.waitForOutput("ready\n", 10s));
  std::this_thread::sleep_for(12s);
  run.signal(SIGKILL);
  run.wait();
  auto planes = decode(file, 2);
  EXPECT_GE(planes[0].size(), size_t(16000 * 10));
  EXPECT_GT(tonePower(planes[0], 16000, 16000 * 9, 440, 16000), 0.03);
}

TEST_F(RecordProcess, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string version;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"record"}, "15.0", "record <audioPath> [--microphones <json>]\n"},
      {{"record", "x.m4a", "--microphones"}, "15.0", "record <audioPath> [--microphones <json>]\n"},
      {{"record", "x.m4a", "--mics", "[]"}, "15.0", "invalid microphone order\n"},
      {{"record", "x.m4a", "--microphones", R"({"a":1})"}, "15.0", "invalid microphone order\n"},
      {{"record", "x.m4a", "--microphones", "3"}, "14.1", "invalid microphone order\n"},
      {{"record", "x.m4a"}, "14.1", "record requires macOS 14.2+\n"},
      {{"record", "x.m4a", "--microphones", "[]"}, "14.1", "record requires macOS 14.2+\n"},
      {{"diarize", "a.m4a"}, "15.0", "diarize <audioPath> <modelsDir>\n"},
      {{"mic-holder", "extra"}, "15.0", "mic-holder\n"},
      {{"mic-holder"}, "14.1", "mic-holder requires macOS 14.2+\n"},
      {{"dance"}, "15.0", "unknown command\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " on " + c.version + ": " + c.err);
    writeWorld(R"({"os": {"version": ")" + c.version + R"("}, "audio": {}})");
    auto args = c.args;
    for (auto& arg : args) {
      if (arg == "x.m4a") arg = path("x.m4a");
    }
    RecorderRun run(args, env());
    auto done = run.wait();
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.err, c.err);
    EXPECT_EQ(done.out, "");
    EXPECT_FALSE(std::filesystem::exists(path("x.m4a")));
  }
}

TEST_F(RecordProcess, StartUpFailuresEndWithStatusTwo) {
  struct Case {
    const char* world;
    const char* err;
  };
  const std::vector<Case> cases = {
      {R"({"audio": {"devices": [{"uid": "out", "output": true}], "defaultOutput": "out"}})",
       "record: no audio devices available for capture\n"},
      {R"({"audio": {"devices": [{"uid": "out", "output": true}, {"uid": "mic", "inputs": [1]}],
          "defaultOutput": "out", "defaultInput": "mic",
          "failures": [{"operation": "createProcessTap", "status": 560947818, "times": -1}]}})",
       "record: could not tap system audio (status 560947818) — grant Audio Recording and Microphone in System "
       "Settings > Privacy & Security\n"},
  };
  for (const auto& c : cases) {
    writeWorld(c.world);
    RecorderRun run({"record", path("x.m4a")}, env());
    auto done = run.wait();
    EXPECT_EQ(done.status, 2);
    EXPECT_NE(done.err.find(c.err), std::string::npos) << done.err;
    EXPECT_EQ(done.out, "");
  }
  writeWorld(kWorld);
  RecorderRun run({"record", path("missing-dir/x.m4a")}, env());
  // The writer opens the file only when the timeline starts.
  auto done = run.wait();
  EXPECT_EQ(done.status, 2);
  EXPECT_NE(done.err.find("record: writer.startWriting failed: cannot add AAC audio input (96000 bps: startWriting "
                          "failed: could not open"),
            std::string::npos)
      << done.err;
}

}  // namespace
}  // namespace orvik
