/*
 * Splits system facts between the simulated World (OS version, process tree, home folder,
 * executable path) and a real SystemInfo, which supplies the process ids and the temporary
 * directory.
 */
#include "platform/sim/desktop/SimSystemInfo.h"

namespace orvik::sim {

platform::OSVersion SimSystemInfo::osVersion() const { return world_->osVersion(); }
pid_t SimSystemInfo::currentPid() const { return real_->currentPid(); }
pid_t SimSystemInfo::parentPid() const { return real_->parentPid(); }

std::optional<pid_t> SimSystemInfo::parentOf(pid_t pid) const {
  auto tree = world_->processTree();
  auto it = tree.find(pid);
  if (it == tree.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SimSystemInfo::mainExecutablePath() const {
  auto executables = world_->executables();
  // noExecutablePath wins over any configured path, and an empty selfPath falls back to the real
  // process's path.
  if (executables.noExecutablePath) return std::nullopt;
  if (!executables.selfPath.empty()) return executables.selfPath;
  return real_->mainExecutablePath();
}

std::string SimSystemInfo::homeDirectory() const { return world_->homeDirectory(); }

std::string SimSystemInfo::temporaryDirectory() const { return real_->temporaryDirectory(); }

}  // namespace orvik::sim
