#include "testlib/LinuxDesktop.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvik::test {

std::string desktopDirectory() {
  const char* dir = std::getenv("ORVIK_DESKTOP_DIR");
  return dir && *dir ? dir : std::string(ORVIK_BINARY_DIR) + "/desktop";
}

std::vector<std::pair<std::string, std::string>> desktopEnvironment() {
  std::string path = desktopDirectory() + "/env.sh";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no desktop at " + path + " (start it: scripts/desktop-session start)");
  std::vector<std::pair<std::string, std::string>> variables;
  std::string line;
  while (std::getline(in, line)) {
    // Lines are "export NAME=value" with nothing quoted.
    const std::string prefix = "export ";
    if (line.rfind(prefix, 0) != 0) continue;
    auto equals = line.find('=', prefix.size());
    if (equals == std::string::npos) continue;
    variables.emplace_back(line.substr(prefix.size(), equals - prefix.size()), line.substr(equals + 1));
  }
  return variables;
}

void loadDesktopEnvironment() {
  for (const auto& [name, value] : desktopEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
}

std::map<std::string, pid_t> desktopApps() {
  std::ifstream in(desktopDirectory() + "/apps");
  std::map<std::string, pid_t> apps;
  std::string name;
  pid_t pid = 0;
  while (in >> name >> pid) apps[name] = pid;
  return apps;
}

HelperProcess::Options linuxHelper(std::vector<std::string> args) {
  HelperProcess::Options options;
  options.args = std::move(args);
  options.env = desktopEnvironment();
  options.env.emplace_back("ORVIK_PLATFORM", "linux");
  return options;
}

}  // namespace orvik::test
