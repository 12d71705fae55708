/*
 * Points this test program and its helpers at the shared headless desktop. The global environment
 * loads the desktop's variables into this process before any test and moves HOME and
 * XDG_STATE_HOME into the desktop's home. helperEnvironment builds the same settings as a list for
 * child processes.
 */
#include "StoresDesktop.h"

#include <cstdlib>

#include "testlib/LinuxDesktop.h"

namespace orvik::test {

std::string StoresDesktop::directory() { return desktopDirectory(); }

std::string StoresDesktop::home() { return directory() + "/home"; }

std::vector<std::pair<std::string, std::string>> StoresDesktop::helperEnvironment() {
  // Appended after the desktop's variables. Tests replace entries by name with their own put
  // helper.
  auto env = desktopEnvironment();
  env.emplace_back("ORVIK_PLATFORM", "linux");
  env.emplace_back("HOME", home());
  env.emplace_back("XDG_STATE_HOME", home() + "/.local/state");
  return env;
}

void StoresDesktop::SetUp() {
  loadDesktopEnvironment();
  ::setenv("HOME", home().c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home() + "/.local/state").c_str(), 1);
}

// Registered before main runs: every test of this program needs the desktop.
[[maybe_unused]] static auto* const registered = ::testing::AddGlobalTestEnvironment(new StoresDesktop);

}  // namespace orvik::test
