#pragma once
#include <memory>

#include "platform/SystemInfo.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

// The real process facts, except what the world stands in for: the OS
// version, the process tree, the home folder and the program's own path.
class SimSystemInfo : public platform::SystemInfo {
 public:
  SimSystemInfo(std::shared_ptr<World> world, std::shared_ptr<platform::SystemInfo> real)
      : world_(std::move(world)), real_(std::move(real)) {}
  platform::OSVersion osVersion() const override;
  pid_t currentPid() const override;
  pid_t parentPid() const override;
  std::optional<pid_t> parentOf(pid_t pid) const override;
  std::optional<std::string> mainExecutablePath() const override;
  std::string homeDirectory() const override;
  std::string temporaryDirectory() const override;
  std::string applicationIdentifier() const override { return real_->applicationIdentifier(); }
  // The simulated desktop stands in for macOS.
  std::string platformName() const override { return "macos"; }

 private:
  std::shared_ptr<World> world_;
  std::shared_ptr<platform::SystemInfo> real_;
};

}  // namespace orvik::sim
