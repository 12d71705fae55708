// The backend is chosen by ORVIK_PLATFORM; one that cannot run stops the
// process at start-up with one line on standard error.
#include <gtest/gtest.h>

#include <algorithm>

#include "testlib/HelperProcess.h"

namespace orvik::test {
namespace {

// Each case sets the environment and sends a ping. The refusal must come before any reply, so
// standard output stays empty and standard error holds exactly one line containing the message.
TEST(BackendChoice, RefusalsAtStartUpAreOneLineWithTheirStatus) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string says;
  };
  // Status 2 is expected for an unknown backend name, and 1 for a known backend whose display is
  // unset or does not answer.
  const Case cases[] = {
      {{{"ORVIK_PLATFORM", "beos"}}, 2, "unknown platform backend beos"},
      {{{"ORVIK_PLATFORM", "linux"}, {"DISPLAY", ""}}, 1, "platform linux cannot run here: DISPLAY is not set"},
      {{{"ORVIK_PLATFORM", "linux"}, {"DISPLAY", ":4095"}}, 1, "no X server answers on DISPLAY=:4095"},
  };
  for (const auto& c : cases) {
    auto result = runHelper({}, R"({"cmd":"ping"})"
                                "\n",
                            std::nullopt, c.env);
    EXPECT_EQ(result.status, c.status) << c.says;
    EXPECT_EQ(result.out, "") << c.says;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
}

// An empty ORVIK_PLATFORM counts as unset and selects the simulated desktop, which reports itself
// as macos.
TEST(BackendChoice, TheSimulatedDesktopIsTheDefault) {
  auto result = runHelper({}, "{\"cmd\":\"ping\"}\n", std::nullopt, {{"ORVIK_PLATFORM", ""}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Json::parse(result.out), Json({{"ok", true}, {"platform", "macos"}}));
}

}  // namespace
}  // namespace orvik::test
