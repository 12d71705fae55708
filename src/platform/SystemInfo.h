#pragma once
// Facts about the machine and this process: the OS version, the process
// tree, and where the program itself lives. Every call returns at once and may
// be made from any thread.
//
// Every backend provides this service (the shared POSIX one, which a
// backend may decorate).
#include <optional>
#include <string>
#include <sys/types.h>

namespace orvik::platform {

struct OSVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  bool atLeast(int wantMajor, int wantMinor, int wantPatch = 0) const {
    if (major != wantMajor) return major > wantMajor;
    if (minor != wantMinor) return minor > wantMinor;
    return patch >= wantPatch;
  }
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The operating-system version the features are gated on (e.g. 14.2 for
  // process taps).
  virtual OSVersion osVersion() const = 0;

  // This process.
  virtual pid_t currentPid() const = 0;
  // Re-read on every call: the parent can change when it exits.
  virtual pid_t parentPid() const = 0;
  // The parent of any process, or none when the process is unknown or the
  // query fails.
  virtual std::optional<pid_t> parentOf(pid_t pid) const = 0;

  // The program's own executable, used to start a fresh copy of it; none when
  // it cannot be learned.
  virtual std::optional<std::string> mainExecutablePath() const = 0;
  // The user's home folder.
  virtual std::string homeDirectory() const = 0;
  // Where temporary files go (no trailing slash).
  virtual std::string temporaryDirectory() const = 0;
  // The application identifier used to name private system objects.
  virtual std::string applicationIdentifier() const = 0;
  // The operating system the helper presents itself on ("ping"): "macos",
  // the system the commands were designed for, unless a backend names its
  // own.
  virtual std::string platformName() const { return "macos"; }
};

}  // namespace orvik::platform
