// Launching through app-resolve, on a desktop of its own where mousepad is
// not running yet: by name, then by desktop-file id.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testlib/LinuxDesktop.h"

namespace orvik::test {
namespace {

// A desktop without applications, stopped (with whatever the test launched)
// when the test ends.
class OwnDesktop {
 public:
  OwnDesktop() : dir_(desktopDirectory() + "-launch") {
    std::string session = std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session";
    std::system((session + " stop --dir '" + dir_ + "' 2>/dev/null").c_str());
    started_ = std::system((session + " start --dir '" + dir_ + "' >/dev/null 2>&1").c_str()) == 0;
  }
  ~OwnDesktop() {
    for (pid_t pid : launched) stop(pid);
    std::system((std::string(ORVIK_SOURCE_DIR) + "/scripts/desktop-session stop --dir '" + dir_ + "' 2>/dev/null").c_str());
  }
  bool started() const { return started_; }
  HelperProcess::Options helper() {
    HelperProcess::Options options;
    std::ifstream in(dir_ + "/env.sh");
    std::string line;
    while (std::getline(in, line)) {
      auto equals = line.find('=');
      if (line.rfind("export ", 0) == 0 && equals != std::string::npos) {
        options.env.emplace_back(line.substr(7, equals - 7), line.substr(equals + 1));
      }
    }
    options.env.emplace_back("ORVIK_PLATFORM", "linux");
    return options;
  }
  // Stops a launched process (not our child: the launcher let it go).
  static void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500 && std::filesystem::exists("/proc/" + std::to_string(pid) + "/exe"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
  }
  std::vector<pid_t> launched;

 private:
  std::string dir_;
  bool started_ = false;
};

TEST(Launch, AppResolveLaunchesMousepadByNameAndByDesktopFileId) {
  OwnDesktop desktop;
  ASSERT_TRUE(desktop.started());
  HelperProcess helper(desktop.helper());
  for (Json how : {Json{{"name", "Mousepad"}}, Json{{"bundle_id", "org.xfce.mousepad"}}}) {
    Json request = how;
    request["cmd"] = "app-resolve";
    EXPECT_EQ(helper.request(request), Json({{"ok", false}, {"error", "app_not_running"}})) << how;
    request["launch"] = true;
    auto reply = helper.request(request, std::chrono::seconds(15));
    ASSERT_EQ(reply["ok"], true) << how << reply;
    pid_t pid = reply["app"]["pid"].get<pid_t>();
    desktop.launched.push_back(pid);
    EXPECT_EQ(reply["launched"], true);
    EXPECT_EQ(reply["app"]["name"], "Mousepad");
    EXPECT_EQ(reply["app"]["bundle_id"], "org.xfce.mousepad");
    // Now it runs: found, not launched again.
    request.erase("launch");
    auto again = helper.request(request);
    EXPECT_EQ(again["launched"], false) << again;
    EXPECT_EQ(again["app"]["pid"], pid);
    OwnDesktop::stop(pid);
  }
  EXPECT_EQ(helper.finish(), 0);
}

}  // namespace
}  // namespace orvik::test
