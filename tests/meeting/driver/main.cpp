// Runs a meeting command line in a process of its own, over a simulated
// audio world read from ORVIK_SIM_WORLD (the demo world without one).
// ORVIK_SIM_SCRIPT holds timed control commands: [{"atMs": 1500,
// "command": {"cmd": "audio.remove-device", "uid": "..."}}, ...].
// ORVIK_DRIVER_ORPHAN_MARK=<path>: once the platform is installed, writes the
// driver's pid to <path> and waits for its parent to exit before running the
// command, so a test can make the parent die while the recorder starts.
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "helper/meeting/MeetingCommands.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/shared/SharedServices.h"
#include "platform/sim/audio/AudioWorld.h"
#include "support/LaunchingParent.h"
#include "support/SignalSource.h"

namespace {

// The real process facts with the world's operating-system version.
class DriverSystemInfo final : public orvik::platform::SystemInfo {
 public:
  DriverSystemInfo(std::shared_ptr<orvik::platform::SystemInfo> real, orvik::platform::OSVersion version)
      : real_(std::move(real)), version_(version) {}
  orvik::platform::OSVersion osVersion() const override { return version_; }
  pid_t currentPid() const override { return real_->currentPid(); }
  pid_t parentPid() const override { return real_->parentPid(); }
  std::optional<pid_t> parentOf(pid_t pid) const override { return real_->parentOf(pid); }
  std::optional<std::string> mainExecutablePath() const override { return std::nullopt; }
  std::string homeDirectory() const override { return real_->homeDirectory(); }
  std::string temporaryDirectory() const override { return real_->temporaryDirectory(); }
  std::string applicationIdentifier() const override { return real_->applicationIdentifier(); }

 private:
  std::shared_ptr<orvik::platform::SystemInfo> real_;
  orvik::platform::OSVersion version_;
};

void becomeOrphan(const std::string& mark) {
  pid_t parent = orvik::support::launchingParent();
  int parentFd = int(::syscall(SYS_pidfd_open, parent, 0));
  {
    std::ofstream(mark + ".tmp") << ::getpid();
  }
  std::rename((mark + ".tmp").c_str(), mark.c_str());
  if (parentFd < 0) return;  // gone already
  pollfd exited{parentFd, POLLIN, 0};
  while (::poll(&exited, 1, -1) < 0 && errno == EINTR) {
  }
  ::close(parentFd);
}

}  // namespace

int main(int argc, char** argv) {
  // As the helper's own entry does, before anything else.
  orvik::support::launchingParent();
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
  orvik::platform::provideShared(*platform);
  world.provide(*platform);
  platform->decorate<orvik::platform::SystemInfo>(
      [&](std::shared_ptr<orvik::platform::SystemInfo> real) { return std::make_shared<DriverSystemInfo>(std::move(real), version); });
  orvik::platform::install(platform);
  if (const char* mark = std::getenv("ORVIK_DRIVER_ORPHAN_MARK")) becomeOrphan(mark);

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
