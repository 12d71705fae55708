// What the simulated desktop of the binary refuses: worlds it cannot hold,
// permissions the environment would grant against the world, and paths that
// are not its control socket.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "testlib/HelperProcess.h"

namespace orvik::test {
namespace {

// One app, pid 10, with a single window named w, is frontmost; the tests below use it as their
// starting world.
const Json kWorld = Json::parse(R"({
  "apps": [{"pid": 10, "name": "Editor", "windows": [{"name": "w", "title": "Doc", "frame": [0, 0, 640, 480]}]}],
  "frontmost": 10})");

TEST(SimWorldLimits, AnEndlessWorldFileIsRefusedAtStart) {
  // /dev/zero never ends, so the helper must stop reading at a size limit, exit with status 2 and
  // reply to nothing.
  auto result = runHelper({}, "{\"cmd\":\"ping\"}\n", std::nullopt, {{"ORVIK_SIM_WORLD", "/dev/zero"}});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("larger than"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(SimWorldLimits, TheWorldsScreenRecordingDenialWinsOverTheEnvironment) {
  Json world = kWorld;
  world["permissions"] = {{"screen_recording", false}};
  // The environment asks to grant screen recording, but the world file's explicit false must win.
  HelperProcess helper(HelperProcess::Options{world, false, {}, {{"ORVIK_SIM_SCREEN_RECORDING", "1"}}});
  EXPECT_EQ(helper.request({{"cmd", "app-screenshot"}, {"pid", 10}}),
            (Json{{"ok", false}, {"error", "screen_recording_denied"}}));
  // The permissions command reports the same denial that the screenshot refusal applies.
  EXPECT_EQ(helper.request({{"cmd", "permissions"}})["screen_recording"], false);
}

TEST(SimWorldLimits, ADeepElementTreeOverTheControlChannelIsRefused) {
  HelperProcess helper(kWorld);
  std::string line = R"({"cmd":"add-element","pid":10,"parent":"w","element":)";
  // The 20000 nested groups make a deep JSON tree within one line; the helper must refuse it with
  // ok false.
  for (int depth = 0; depth < 20000; ++depth) line += R"({"role":"AXGroup","children":[)";
  line += "{}";
  for (int depth = 0; depth < 20000; ++depth) line += "]}";
  auto reply = helper.controlLine(line + "}");
  EXPECT_EQ(reply["ok"], false) << reply.dump().substr(0, 200);
  // A ping afterwards shows the refusal left the server running.
  EXPECT_EQ(helper.request({{"cmd", "ping"}})["ok"], true) << "the server still answers";
}

TEST(SimWorldLimits, TheControlSocketReplacesOnlyASocketAndGoesAtExit) {
  auto directory = std::filesystem::temp_directory_path() / ("orvik-control-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  auto path = (directory / "control").string();
  {
    // A regular file already at the control path must make the helper exit with status 2 and leave
    // the file untouched.
    std::ofstream(path) << "precious";
    auto result = runHelper({}, "", kWorld, {{"ORVIK_SIM_CONTROL", path}});
    EXPECT_EQ(result.status, 2) << "a regular file is not a control socket";
    std::ifstream kept(path);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "precious");
    std::filesystem::remove(path);
  }
  // Signal 0 means a normal finish that must exit with 0; SIGTERM must end the helper with 128 +
  // 15 = 143. Either way the socket file must be gone afterwards.
  for (int signal : {0, SIGTERM}) {
    HelperProcess helper(HelperProcess::Options{kWorld, false, {}, {{"ORVIK_SIM_CONTROL", path}}});
    EXPECT_EQ(helper.request({{"cmd", "ping"}})["ok"], true);
    ASSERT_TRUE(std::filesystem::is_socket(path));
    if (signal) {
      ::kill(helper.pid(), signal);
      EXPECT_EQ(helper.wait(), 128 + signal);
    } else {
      EXPECT_EQ(helper.finish(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "left behind after signal " << signal;
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace orvik::test
