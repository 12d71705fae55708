#pragma once
// The table of platform backends and the start-up choice among them.
//
// ORVIK_PLATFORM names the backend ("sim", the default, or "linux"). The
// chosen backend is probed (can it run here?), created, checked for the
// services every backend must provide, and installed as the process's
// platform.
#include <string>
#include <vector>

namespace orvik::platform {

struct StartupFailure {
  // 0: installed; 1: the backend cannot run here or lacks a required
  // service; 2: an unknown name or a configuration it cannot start with.
  int status = 0;
  std::string message;
};

// Installs the backend chosen by ORVIK_PLATFORM. On failure the message is
// one line for standard error.
StartupFailure installFromEnvironment();

// The names of the backends, in table order.
std::vector<std::string> backendNames();

}  // namespace orvik::platform
