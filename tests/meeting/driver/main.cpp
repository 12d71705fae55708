// Runs a meeting command line in a process of its own, over a simulated
// audio world read from ORVIK_SIM_WORLD (the demo world without one).
// ORVIK_SIM_SCRIPT holds timed control commands: [{"atMs": 1500,
// "command": {"cmd": "audio.remove-device", "uid": "..."}}, ...].
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "helper/meeting/MeetingCommands.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/sim/audio/AudioWorld.h"
#include "support/SignalSource.h"

namespace {

class DriverSystemInfo final : public orvik::platform::SystemInfo {
 public:
  explicit DriverSystemInfo(orvik::platform::OSVersion version) : version_(version) {}
  orvik::platform::OSVersion osVersion() const override { return version_; }
  pid_t currentPid() const override { return ::getpid(); }
  pid_t parentPid() const override { return ::getppid(); }
  std::optional<pid_t> parentOf(pid_t pid) const override {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state;
    int parent;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
    return parent;
  }
  std::optional<std::string> mainExecutablePath() const override { return std::nullopt; }
  std::string homeDirectory() const override { return "/tmp"; }
  std::string temporaryDirectory() const override { return "/tmp"; }
  std::string applicationIdentifier() const override { return "com.orvik.helper"; }

 private:
  orvik::platform::OSVersion version_;
};

}  // namespace

int main(int argc, char** argv) {
  // As the helper's own entry does, before anything else.
  ::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::string_view(argv[1]) == "record") orvik::support::holdSignals({SIGTERM, SIGINT});
  static orvik::sim::AudioWorld world;
  nlohmann::json document;
  if (const char* path = std::getenv("ORVIK_SIM_WORLD")) {
    std::ifstream in(path);
    document = nlohmann::json::parse(in);
    world.load(document);
  } else {
    world.loadDemo();
  }
  orvik::platform::OSVersion version{15, 0, 0};
  if (document.contains("os") && document["os"].contains("version")) {
    auto text = document["os"]["version"].get<std::string>();
    std::sscanf(text.c_str(), "%d.%d.%d", &version.major, &version.minor, &version.patch);
  }
  auto platform = std::make_shared<orvik::platform::Platform>();
  world.provide(*platform);
  platform->provide<orvik::platform::SystemInfo>(std::make_shared<DriverSystemInfo>(version));
  orvik::platform::install(platform);

  if (const char* script = std::getenv("ORVIK_SIM_SCRIPT")) {
    auto steps = nlohmann::json::parse(script);
    std::thread([steps] {
      auto start = std::chrono::steady_clock::now();
      for (const auto& step : steps) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(step.value("atMs", 0)));
        world.control(step["command"]);
      }
    }).detach();
  }
  return orvik::runMeetingCommand(std::vector<std::string>(argv, argv + argc));
}
