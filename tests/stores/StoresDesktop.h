#pragma once
// The headless desktop these tests share, with the Secret Service and
// Evolution Data Server running (scripts/desktop-session --keyring
// --contacts, started by the "stores_desktop" CTest fixture in
// $ORVIK_DESKTOP_DIR). Its environment is applied to this process before the
// first test, so that the stores and every child find it; HOME and
// XDG_STATE_HOME point into the desktop's own home, so no device secret of
// these tests lands in the real one.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::test {

class StoresDesktop : public ::testing::Environment {
 public:
  void SetUp() override;
  static std::string directory();
  static std::string home();
  // The desktop's environment for a helper process, with ORVIK_PLATFORM=linux
  // and HOME set as above.
  static std::vector<std::pair<std::string, std::string>> helperEnvironment();
};

}  // namespace orvik::test
