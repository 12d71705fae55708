#pragma once
// System information from POSIX and /proc: this process, its parent, any
// process's parent, the program's own path, the home and temporary folders.
// The operating-system version is the kernel's (uname), which backends that
// know better decorate.
#include "platform/SystemInfo.h"

namespace orvik::platform {

class PosixSystemInfo : public SystemInfo {
 public:
  OSVersion osVersion() const override;
  pid_t currentPid() const override;
  pid_t parentPid() const override;
  std::optional<pid_t> parentOf(pid_t pid) const override;
  std::optional<std::string> mainExecutablePath() const override;
  std::string homeDirectory() const override;
  std::string temporaryDirectory() const override;
  std::string applicationIdentifier() const override { return "com.orvik.helper"; }
  std::string platformName() const override { return "linux"; }
};

}  // namespace orvik::platform
