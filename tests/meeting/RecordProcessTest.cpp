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
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "AudioFileCheck.h"
#include "platform/shared/FfmpegAudioFileReader.h"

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
  pid_t pid() const { return pid_; }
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

  // Frames the diarizer's file reader delivers; -1 on an error.
  static int64_t framesReadable(const std::string& file) {
    auto opened = platform::makeFfmpegAudioFileReader()->open(file);
    if (!opened.file) return -1;
    std::vector<float> block(16000);
    int64_t total = 0;
    for (;;) {
      int64_t read = 0;
      if (opened.file->read(block.data(), 16000, read)) return -1;
      if (read == 0) return total;
      total += read;
    }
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
  // A shell starts the recorder in the background and exits 2 s after the
  // file has its header (the take has begun); the recorder's output pipe
  // ends when the recorder itself exits.
  std::string command = "sh -c '\"$0\" record \"$1\" & until [ -s \"$1\" ]; do sleep 0.05; done; sleep 2' " +
                        std::string(MEETING_DRIVER) + " " + file;
  std::string world = "ORVIK_SIM_WORLD=" + path("world.json");
  auto output = orvik::testing::runCapture(world + " " + command + " 2>" + path("err.txt"));
  std::ifstream errFile(path("err.txt"));
  std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(err.find("record: parent exited; finalizing the take\n"), std::string::npos) << err;
  ASSERT_NE(output.find("audible audible_ms="), std::string::npos) << output << err;
  Finished finished{0, output, err};
  expectTwoToneFile(file, finished);
}

// The parent exits after the recorder's process began but before its stop
// triggers exist: the recorder still stops, instead of recording with nobody
// left to stop it.
TEST_F(RecordProcess, AParentGoneWhileTheRecorderStartsStillStopsIt) {
  // The orphaned recorder becomes this process's child, so it can be waited for.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto file = path("take.m4a");
  auto mark = path("driver.pid");
  // The shell leaves once the driver is running; the driver waits for that
  // before it starts recording.
  std::string command = "export ORVIK_SIM_WORLD=" + path("world.json") + " ORVIK_DRIVER_ORPHAN_MARK=" + mark +
                        "; sh -c '\"$0\" record \"$1\" & until [ -s \"$2\" ]; do sleep 0.02; done' " +
                        MEETING_DRIVER + " " + file + " " + mark + " </dev/null >" + path("out.txt") + " 2>" +
                        path("err.txt");
  ASSERT_EQ(std::system(command.c_str()), 0);
  pid_t recorder = 0;
  std::ifstream(mark) >> recorder;
  ASSERT_GT(recorder, 0);
  int exitFd = int(syscall(SYS_pidfd_open, recorder, 0));
  ASSERT_GE(exitFd, 0);
  pollfd exited{exitFd, POLLIN, 0};
  bool ended = poll(&exited, 1, 20000) == 1;
  close(exitFd);
  if (!ended) kill(recorder, SIGKILL);
  int raw = 0;
  ASSERT_EQ(waitpid(recorder, &raw, 0), recorder);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  auto read = [](const std::string& name) {
    std::ifstream in(name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto err = read(path("err.txt"));
  ASSERT_TRUE(ended) << "the recorder outlived its parent\n" << err;
  EXPECT_NE(err.find("record: parent exited; finalizing the take\n"), std::string::npos) << err;
  // A stop before "ready" leaves no file; one after it, a complete file.
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (status == 2) {
    EXPECT_NE(err.find("record: stopped before capture began; no file finalized\n"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(file));
  } else {
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(probe(file).ok) << err;
    EXPECT_NE(read(path("out.txt")).find("audible audible_ms="), std::string::npos);
  }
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
  // The reader that diarization uses reads the cut take too, and a take cut
  // inside its last fragment up to the damage.
  EXPECT_GE(framesReadable(file), 16000 * 10);
  auto size = std::filesystem::file_size(file);
  std::filesystem::resize_file(file, (size * 9 / 10) | 1);
  EXPECT_GE(framesReadable(file), 16000 * 5);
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
  auto done = run.wait();
  EXPECT_EQ(done.status, 2);
  EXPECT_EQ(done.err.rfind("record: failed to open the output file: ", 0), 0u) << done.err;
  EXPECT_NE(done.err.find("No such file or directory"), std::string::npos) << done.err;
  // Found before any capture was set up.
  EXPECT_EQ(done.err.find("aggregate inputs"), std::string::npos) << done.err;
  EXPECT_EQ(done.out, "");
}

TEST_F(RecordProcess, ANonFiniteBurstCostsOnlyItsOwnSamples) {
  writeWorld(R"({"audio": {
      "devices": [
        {"uid": "out", "name": "Speakers", "output": true, "rate": 48000},
        {"uid": "mic", "name": "Mic", "inputs": [1], "rate": 48000,
         "source": {"kind": "sine", "frequency": 1000, "level": 0.5,
                    "burst": {"atSeconds": 1.5, "seconds": 0.001, "value": "inf"}}}],
      "defaultInput": "mic", "defaultOutput": "out",
      "system": {"kind": "sine", "frequency": 440, "level": 0.5,
                 "burst": {"atSeconds": 1.0, "seconds": 0.001, "value": "nan"}}}})");
  auto file = path("take.m4a");
  RecorderRun run({"record", file}, env());
  ASSERT_TRUE(run.waitForOutput("ready\n", 10s));
  std::this_thread::sleep_for(3s);
  run.write("stop\n");
  auto done = run.wait();
  EXPECT_EQ(done.status, 0) << done.err;
  expectTwoToneFile(file, done);
}

// The file starts with the first sample captured: a click there decodes at
// sample 0, and the take decodes to its length (plus at most the padding of
// one AAC frame), without the encoder's priming in front.
TEST_F(RecordProcess, TheFileStartsAtTheFirstSampleCaptured) {
  writeWorld(R"({"audio": {
      "devices": [
        {"uid": "out", "name": "Speakers", "output": true, "rate": 48000},
        {"uid": "mic", "name": "Mic", "inputs": [1], "rate": 48000}],
      "defaultInput": "mic", "defaultOutput": "out",
      "system": {"kind": "silence", "burst": {"atSeconds": 0, "seconds": 0.0001, "value": 1}}}})");
  auto file = path("take.m4a");
  RecorderRun run({"record", file}, env());
  ASSERT_TRUE(run.waitForOutput("ready\n", 10s));
  std::this_thread::sleep_for(1500ms);
  run.write("stop\n");
  auto done = run.wait();
  ASSERT_EQ(done.status, 0) << done.err;
  auto planes = decode(file, 2);
  ASSERT_FALSE(planes[0].empty());
  auto loudest = std::max_element(planes[0].begin(), planes[0].end(),
                                  [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_GT(std::fabs(*loudest), 0.1f);
  EXPECT_LE(loudest - planes[0].begin(), 16);
  long total = summaryField(done.out, "total_ms");
  EXPECT_GE(long(planes[0].size()), total * 16);
  EXPECT_LT(long(planes[0].size()), total * 16 + 1024);
}

// SIGTERM as soon as the process exists, while the recorder is still
// starting: never death by signal. The stop waits for the recorder, which
// ends with no file (status 2, the take had not begun) or, if it was already
// recording, with a complete one.
TEST_F(RecordProcess, AStopSignalWhileStartingEndsCleanly) {
  auto file = path("take.m4a");
  RecorderRun run({"record", file}, env());
  // From its first instruction the process holds SIGTERM pending.
  bool held = false;
  for (int i = 0; i < 2000 && !held; ++i) {
    std::ifstream status("/proc/" + std::to_string(run.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) held = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    if (!held) std::this_thread::sleep_for(1ms);
  }
  run.signal(SIGTERM);
  auto done = run.wait();
  ASSERT_TRUE(held) << "SIGTERM was never held";
  ASSERT_TRUE(done.status == 0 || done.status == 2) << done.status << " " << done.err;
  if (done.status == 2) {
    EXPECT_NE(done.err.find("record: stopped before capture began; no file finalized\n"), std::string::npos) << done.err;
    EXPECT_FALSE(std::filesystem::exists(file));
  } else {
    EXPECT_TRUE(probe(file).ok);
  }
}

// Nobody left to read the summary costs nothing: the file is finished and
// the status is that of the file.
TEST_F(RecordProcess, AVanishedReaderDoesNotCostTheTake) {
  struct Case {
    const char* name;
    std::string command;  // prints the recorder's status last
  };
  const std::string driver = std::string(" ") + MEETING_DRIVER + " " + path("take.m4a");
  // A second after the take began (its file has a header).
  const std::string began = "until [ -s " + path("take.m4a") + " ]; do sleep 0.05; done; sleep 1";
  const std::vector<Case> cases = {
      // Standard output read up to "ready" only, then "stop".
      {"output closed", "(" + began + "; echo stop) | bash -c '\"$0\" record \"$1\" | head -n 1; echo status ${PIPESTATUS[0]}'" + driver},
      // The parent holds the output pipe and exits with it.
      {"parent exited", "bash -c '\"$0\" record \"$1\" | head -n 1 & " + began + "'" + driver},
  };
  // The orphaned recorder becomes this process's child, so its status can be read.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("take.m4a"));
    auto output = orvik::testing::runCapture("export ORVIK_SIM_WORLD=" + path("world.json") + "; " + c.command + " 2>" +
                                             path("err.txt"));
    int status = -1;
    if (auto at = output.find("status "); at != std::string::npos) {
      status = std::stoi(output.substr(at + 7));
    } else {
      int raw = 0;
      pid_t orphan = waitpid(-1, &raw, 0);
      ASSERT_GT(orphan, 0);
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    EXPECT_EQ(output.rfind("ready\n", 0), 0u) << output;
    EXPECT_EQ(status, 0);
    auto probed = probe(path("take.m4a"));
    ASSERT_TRUE(probed.ok);
    // The take runs from "ready" (later on a loaded machine) to the stop.
    EXPECT_GE(probed.durationSeconds, 0.9);
    auto planes = decode(path("take.m4a"), 2);
    EXPECT_GT(tonePower(planes[0], 1600, planes[0].size() - 1600, 440, 16000), 0.03);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The recording is private and lands where it was asked, whatever was
// there: a symlink at the path is replaced, its target never written.
TEST_F(RecordProcess, TheRecordingIsPrivateAndNeverFollowsALink) {
  std::ofstream(path("victim")) << "keep";
  std::filesystem::create_symlink(path("victim"), path("take.m4a"));
  RecorderRun run({"record", path("take.m4a")}, env());
  ASSERT_TRUE(run.waitForOutput("ready\n", 10s));
  run.write("stop\n");
  auto done = run.wait();
  EXPECT_EQ(done.status, 0) << done.err;
  std::ifstream victim(path("victim"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>()), "keep");
  auto status = std::filesystem::symlink_status(path("take.m4a"));
  EXPECT_EQ(status.type(), std::filesystem::file_type::regular);
  EXPECT_EQ(status.permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(probe(path("take.m4a")).ok);
}

}  // namespace
}  // namespace orvik
