#pragma once
// What the sound tests play and record with: tone files, players that feed
// the desktop's sinks with low latency (as a live microphone would), and
// processes started with the desktop's environment and stopped by pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "meeting/AudioFileCheck.h"
#include "testlib/LinuxDesktop.h"

extern char** environ;

namespace orvik::test {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts argv[0] (searched on PATH) with `env` over this process's
// environment; standard input from /dev/null, output and errors to files
// (or /dev/null).
inline pid_t spawnProcess(const std::vector<std::string>& argv, const Environment& env,
                          const std::string& out = "/dev/null", const std::string& err = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [key, value] : env) replaced = replaced || entry.rfind(key + "=", 0) == 0;
    if (!replaced) entries.push_back(entry);
  }
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  std::vector<char*> envp, args;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (auto& arg : copy) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Exit status of a child (128 + signal when killed), none on time-out.
inline std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!waitFor(pid, std::chrono::seconds(5))) {
    ::kill(pid, SIGKILL);
    waitFor(pid, std::chrono::seconds(5));
  }
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls until `done` holds; false at the deadline.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A 60 s stereo sine at `rate` (48 kHz unless told) in `dir` (made once).
inline std::string toneFile(const std::string& dir, int frequency, int rate = 48000) {
  auto path = dir + "/tone" + std::to_string(frequency) + (rate == 48000 ? "" : "-" + std::to_string(rate)) + ".wav";
  if (!std::filesystem::exists(path)) {
    testing::runCapture("ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                        ":duration=60:sample_rate=" + std::to_string(rate) + " -ac 2 '" + path + "' 2>&1");
  }
  return path;
}

// Plays a file into a sink for as long as it lives, in 20 ms fragments (as
// a call's audio or a live microphone would come), or with the server's
// default latency (as a music player) when `latencyMs` is 0.
class Player {
 public:
  Player(const std::string& file, const std::string& sink, const Environment& env, int latencyMs = 20)
      : pid_(spawnProcess(latencyMs > 0 ? std::vector<std::string>{"paplay", "--latency-msec=" + std::to_string(latencyMs),
                                                                   "-d", sink, file}
                                        : std::vector<std::string>{"paplay", "-d", sink, file},
                          env)) {
    for (const auto& [key, value] : env) {
      if (key.rfind("PULSE_", 0) == 0) withServer_ += key + "='" + value + "' ";
    }
  }
  ~Player() { stopProcess(pid_); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  pid_t pid() const { return pid_; }
  // Waits until the server lists this player's stream.
  bool playing() const {
    auto mine = "application.process.id = \"" + std::to_string(pid_) + "\"";
    return eventually([&] { return testing::runCapture(withServer_ + "pactl list sink-inputs").find(mine) != std::string::npos; },
                      std::chrono::seconds(10));
  }

 private:
  pid_t pid_;
  std::string withServer_;
};

// The decoded take's power at a tone, over [fromSeconds, toSeconds).
inline double toneIn(const std::vector<float>& channel, double fromSeconds, double toSeconds, double frequency) {
  return testing::tonePower(channel, size_t(fromSeconds * 16000), size_t(toSeconds * 16000), frequency, 16000);
}

// Longest stretch (seconds) of 50 ms windows below `floor` RMS between the
// first and the last window above it.
inline double longestGap(const std::vector<float>& channel, double floor = 0.01) {
  const size_t window = 800;
  std::vector<bool> loud;
  for (size_t start = 0; start + window <= channel.size(); start += window) {
    loud.push_back(testing::rms(channel, start, start + window) >= floor);
  }
  size_t first = 0, last = loud.size();
  while (first < loud.size() && !loud[first]) ++first;
  while (last > first && !loud[last - 1]) --last;
  size_t longest = 0, run = 0;
  for (size_t i = first; i < last; ++i) {
    run = loud[i] ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return double(longest) * 0.05;
}

// The file is AAC at 16 kHz in two channels, at least `seconds` long, with
// the speakers' 440 Hz on channel 1 and the microphone's 1000 Hz on
// channel 2 from the very beginning (its first half second is checked on
// its own).
inline void expectSpeakersAndMicrophone(const std::string& file, double seconds) {
  auto probed = testing::probe(file);
  ASSERT_TRUE(probed.ok) << file;
  EXPECT_EQ(probed.codec, "aac");
  EXPECT_EQ(probed.sampleRate, 16000);
  EXPECT_EQ(probed.channels, 2);
  EXPECT_GE(probed.durationSeconds, seconds);
  auto planes = testing::decode(file, 2);
  ASSERT_EQ(planes.size(), 2u);
  for (auto [from, to] : {std::pair{0.0, 0.5}, std::pair{0.5, seconds}}) {
    SCOPED_TRACE("from " + std::to_string(from) + " s to " + std::to_string(to) + " s");
    double system440 = toneIn(planes[0], from, to, 440), system1000 = toneIn(planes[0], from, to, 1000);
    double mic440 = toneIn(planes[1], from, to, 440), mic1000 = toneIn(planes[1], from, to, 1000);
    EXPECT_GT(system440, 0.0005);
    EXPECT_GT(system440, 20 * system1000);
    EXPECT_GT(mic1000, 0.0005);
    EXPECT_GT(mic1000, 20 * mic440);
  }
}

// A sound server of the test's own, laid out as the desktop's (sinks
// "speakers" and "micsrc", microphone "vmic" fed by "micsrc") plus a spare
// microphone "vmic2" on the same feed, for tests that unplug devices or stop
// the server. Stopped by pid.
class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ + "/xdg");
    std::filesystem::permissions(dir_ + "/xdg", std::filesystem::perms::owner_all);
    std::ofstream(dir_ + "/default.pa")
        << "load-module module-native-protocol-unix\n"
           "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers\n"
           "load-module module-null-sink sink_name=micsrc sink_properties=device.description=MicFeed\n"
           "load-module module-remap-source source_name=vmic master=micsrc.monitor "
           "source_properties=device.description=VirtualMic\n"
           "load-module module-remap-source source_name=vmic2 master=micsrc.monitor "
           "source_properties=device.description=SpareMic\n"
           "set-default-sink speakers\nset-default-source vmic\n";
    env_ = desktopEnvironment();
    Environment own = {{"HOME", dir_}, {"XDG_RUNTIME_DIR", dir_ + "/xdg"}};
    pid_ = spawnProcess({"pulseaudio", "-n", "-F", dir_ + "/default.pa", "--daemonize=no", "--exit-idle-time=-1",
                         "--use-pid-file=no", "--disallow-exit", "--system=no"},
                        own);
    for (auto& [key, value] : env_) {
      if (key == "PULSE_SERVER") value = "unix:" + dir_ + "/xdg/pulse/native";
      if (key == "PULSE_COOKIE") value = dir_ + "/.config/pulse/cookie";
    }
  }
  ~PrivateSoundServer() { stop(); }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  bool ready() const {
    return eventually([&] { return pactl("info").find("Default Source: vmic") != std::string::npos; },
                      std::chrono::seconds(10));
  }
  // The desktop's environment pointed at this server.
  const Environment& env() const { return env_; }
  std::string pactl(const std::string& args) const {
    std::string prefix;
    for (const auto& [key, value] : env_) {
      if (key.rfind("PULSE_", 0) == 0) prefix += key + "='" + value + "' ";
    }
    return testing::runCapture(prefix + "pactl " + args + " 2>&1");
  }
  void stop() {
    stopProcess(pid_);
    pid_ = -1;
  }

 private:
  std::string dir_;
  Environment env_;
  pid_t pid_ = -1;
};

// A sound test with a folder of its own: the recorder and the microphone
// holder as the binary, on the desktop's server or another.
class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orvik-sound-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // The recorder on `env`, with options for HelperProcess.
  static HelperProcess::Options recorder(const std::string& file, const Environment& env) {
    auto options = linuxHelper({"record", file});
    options.env = env;
    options.env.emplace_back("ORVIK_PLATFORM", "linux");
    return options;
  }

  static std::string micHolder() {
    auto options = linuxHelper({"mic-holder"});
    HelperProcess holder(options);
    std::string lines;
    while (auto line = holder.readLine(std::chrono::seconds(10))) lines += *line + "\n";
    EXPECT_EQ(holder.wait(std::chrono::seconds(10)), 0);
    return lines;
  }

  // Points the helper at a socket no server listens on.
  void withoutServer(HelperProcess::Options& options) const {
    for (auto& [key, value] : options.env) {
      if (key == "PULSE_SERVER") value = "unix:" + path("no-server");
    }
  }

  std::string dir_;
};

// Takes of the desktop's server while tones play: 440 Hz into the speakers,
// 1000 Hz into the microphone's sink, from each test's start to its end.
class TonesPlaying : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(std::filesystem::temp_directory_path() / ("orvik-tones-" + std::to_string(getpid())));
    std::filesystem::create_directories(*dir_);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    env_ = desktopEnvironment();
    speakers_ = std::make_unique<Player>(toneFile(*dir_, 440), "speakers", env_);
    microphone_ = std::make_unique<Player>(toneFile(*dir_, 1000), "micsrc", env_);
    // A take that began before the tones reach the sinks would rightly miss them.
    ASSERT_TRUE(speakers_->playing() && microphone_->playing());
  }
  void TearDown() override {
    speakers_.reset();
    microphone_.reset();
  }
  static std::string path(const std::string& name) { return *dir_ + "/" + name; }

  inline static std::string* dir_ = nullptr;
  Environment env_;
  std::unique_ptr<Player> speakers_, microphone_;
};

}  // namespace orvik::test
