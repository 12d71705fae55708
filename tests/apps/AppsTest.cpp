/*
 * Checks how Apps lists, resolves and launches applications, and the AppTarget guard, against a
 * simulated workspace. SetUp loads running processes with different policies, a frontmost pid and
 * four installed bundles. Three of those bundles carry a launch description that the simulation
 * follows when the bundle is opened. Launch attempts are observed through the world's
 * open_application log.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "helper/apps/AppTarget.h"
#include "helper/apps/Apps.h"
#include "helper/protocol/Refusal.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "testlib/RefusalOf.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using support::Json;
using testing::refusalOf;

// Holds six running processes: a regular app, an accessory, a prohibited one, a terminated one, a
// nameless hidden one and a bare pid, with 201 frontmost.
class AppsTest : public testing::SimDesktopTest {
 protected:
  void SetUp() override {
    SimDesktopTest::SetUp();
    // The home directory comes from the simulated world, so the per-user Applications path can be
    // built here and compared later.
    home = world().homeDirectory();
    Json installed = Json::array({
        {{"path", "/Applications/Notes.app"}, {"bundle_id", "com.example.notes"}, {"launch", {{"pid", 301}}}},
        {{"path", "/System/Applications/Utilities/Console.app"}, {"bundle_id", "com.example.console"}},
        {{"path", home + "/Applications/Sketch Pad.app"}, {"bundle_id", "com.example.sketch"},
         {"launch", {{"pid", 302}, {"name", "Sketch Pad"}}}},
        {{"path", "/Applications/Agent.app"}, {"bundle_id", "com.example.agent"}, {"launch", {{"pid", 303}}}},
    });
    load(Json{{"apps",
               {{{"pid", 201}, {"name", "Mail"}, {"bundle_id", "com.example.mail"}},
                {{"pid", 202}, {"name", "Menu Tool"}, {"bundle_id", "com.example.menutool"}, {"policy", "accessory"}},
                {{"pid", 203}, {"name", "Agent"}, {"bundle_id", "com.example.agent"}, {"policy", "prohibited"}},
                {{"pid", 204}, {"name", "Gone"}, {"bundle_id", "com.example.gone"}, {"terminated", true}},
                {{"pid", 205}, {"bundle_id", "com.example.nameless"}, {"hidden", true}},
                {{"pid", 206}}}},
              {"frontmost", 201},
              {"installed", installed}});
  }
  std::string home;
};

// Only Mail, 205 and 206 appear; the accessory, prohibited and terminated processes are left out.
// Mail alone is active because it is frontmost, and 206 has no bundle_id key at all.
TEST_F(AppsTest, ListsRegularRunningApplicationsInWorkspaceOrder) {
  Json reply = Apps::list();
  ASSERT_EQ(reply["ok"], true);
  std::vector<Json> expected{
      {{"name", "Mail"}, {"pid", 201}, {"checks_bundle_id", true}, {"active", true}, {"hidden", false},
       {"bundle_id", "com.example.mail"}},
      // Without a name the bundle identifier stands in; without either, "".
      {{"name", "com.example.nameless"}, {"pid", 205}, {"checks_bundle_id", true}, {"active", false}, {"hidden", true},
       {"bundle_id", "com.example.nameless"}},
      {{"name", ""}, {"pid", 206}, {"checks_bundle_id", true}, {"active", false}, {"hidden", false}},
  };
  EXPECT_EQ(reply["apps"], Json(expected));
}

// Resolve is called with launching off, so a match must already be running.
TEST_F(AppsTest, ResolvesRunningApplicationsIgnoringCase) {
  struct Case {
    std::optional<std::string> name, bundleId;
    Json expectedPid;
  } cases[] = {
      {"mAIL", std::nullopt, 201},
      {std::nullopt, "COM.EXAMPLE.MAIL", 201},
      // The bundle identifier wins; the name is not looked at.
      {"Mail", "com.example.console", nullptr},
      // Accessory and background applications are never matched as running.
      {"Menu Tool", std::nullopt, nullptr},
  };
  // A null expected pid means any refusal is accepted; which code it carries is not checked.
  for (const auto& c : cases) {
    if (c.expectedPid.is_null()) {
      EXPECT_NE(refusalOf([&] { Apps::resolve(c.name, c.bundleId, false); }), "none");
    } else {
      Json reply = Apps::resolve(c.name, c.bundleId, false);
      EXPECT_EQ(reply["ok"], true) << reply;
      EXPECT_EQ(reply["app"]["pid"], c.expectedPid);
      EXPECT_EQ(reply["launched"], false);
    }
  }
}

// Lookup needs the bundle's exact name, so a different case or a name with a folder part finds
// nothing. A bundle identifier overrides the name, and with neither given nothing is found. Five
// folders are searched, with the per-user Applications folder last.
TEST_F(AppsTest, InstalledLookupSearchesTheFiveFoldersByExactName) {
  EXPECT_EQ(Apps::installed("Console", std::nullopt), "/System/Applications/Utilities/Console.app");
  EXPECT_EQ(Apps::installed("Sketch Pad", std::nullopt), home + "/Applications/Sketch Pad.app");
  EXPECT_EQ(Apps::installed("console", std::nullopt), std::nullopt);
  EXPECT_EQ(Apps::installed("Utilities/Console", std::nullopt), std::nullopt);
  EXPECT_EQ(Apps::installed("Mail", "com.example.console"), "/System/Applications/Utilities/Console.app");
  EXPECT_EQ(Apps::installed(std::nullopt, std::nullopt), std::nullopt);
  ASSERT_EQ(Apps::folders().size(), 5u);
  EXPECT_EQ(Apps::folders().back(), home + "/Applications");
}

// An unknown name and a name containing a path are both app_not_found. An app that is installed
// but not running, with launching off, is app_not_running. None of these opens anything.
TEST_F(AppsTest, ResolveRefusalsAndLaunches) {
  EXPECT_EQ(refusalOf([] { Apps::resolve("Nothing", std::nullopt, true); }), "app_not_found");
  EXPECT_EQ(refusalOf([] { Apps::resolve("Mail/../Notes", std::nullopt, true); }), "app_not_found");
  EXPECT_EQ(refusalOf([] { Apps::resolve("Notes", std::nullopt, false); }), "app_not_running");
  EXPECT_TRUE(world().log("open_application").empty());

  // Sketch Pad is launched from the user folder, and the reply carries the pid and name from its
  // launch description.
  Json launched = Apps::resolve("Sketch Pad", std::nullopt, true);
  EXPECT_EQ(launched["ok"], true);
  EXPECT_EQ(launched["launched"], true);
  EXPECT_EQ(launched["app"]["pid"], 302);
  EXPECT_EQ(launched["app"]["name"], "Sketch Pad");
  auto opened = world().log("open_application");
  ASSERT_EQ(opened.size(), 1u);
  // The launch asks for no activation and no entry among recent items.
  EXPECT_EQ(opened[0].detail["activates"], false);
  EXPECT_EQ(opened[0].detail["adds_to_recent"], false);
}

// Agent is running but has a prohibited policy, so it is not matched as running. Resolving it by
// bundle identifier with launching on opens its installed bundle instead.
TEST_F(AppsTest, ABackgroundAgentIsOpenedFromItsBundle) {
  Json reply = Apps::resolve(std::nullopt, "com.example.agent", true);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["launched"], true);
  EXPECT_EQ(world().log("open_application").at(0).detail["path"], "/Applications/Agent.app");
}

// Each case installs a fresh bundle and resolves it with a 300 ms limit. Only an ok outcome that
// arrives in time counts: 30 ms passes and 600 ms exceeds the limit. The error, nil and never
// outcomes all end in launch_failed.
TEST_F(AppsTest, LaunchOutcomes) {
  struct Case {
    Json launch;
    bool launched;
  } cases[] = {
      {{{"outcome", "ok"}, {"pid", 401}}, true},
      {{{"outcome", "ok"}, {"pid", 402}, {"delay_ms", 30}}, true},
      {{{"outcome", "error"}}, false},
      {{{"outcome", "nil"}}, false},
      {{{"outcome", "never"}}, false},
      {{{"outcome", "ok"}, {"pid", 403}, {"delay_ms", 600}}, false},  // later than the limit
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own path and bundle identifier, so earlier bundles are not
    // found again. The resolve lambda reads n by reference, and n still holds this case's value
    // when the lambda is called.
    std::string path = "/Applications/Case" + std::to_string(++n) + ".app";
    world().installBundle({path, "com.example.case" + std::to_string(n), c.launch});
    auto resolve = [&] { return Apps::resolve(std::nullopt, "com.example.case" + std::to_string(n), true, 300ms); };
    if (c.launched) {
      Json reply = resolve();
      EXPECT_EQ(reply["ok"], true) << c.launch;
      EXPECT_EQ(reply["launched"], true);
    } else {
      EXPECT_EQ(refusalOf(resolve), "launch_failed") << c.launch;
    }
  }
}

// AppTarget::app compares the expected bundle identifier exactly, so a difference in case or a
// missing identifier gives app_changed. Terminated and unknown pids give app_not_running.
TEST_F(AppsTest, TargetGuard) {
  auto code = [](pid_t pid, std::optional<std::string> expected) -> std::string {
    try {
      AppTarget::app(pid, expected);
      return "ok";
    } catch (const Refusal& r) {
      return r.code;
    }
  };
  EXPECT_EQ(code(201, std::nullopt), "ok");
  EXPECT_EQ(code(201, "com.example.mail"), "ok");
  EXPECT_EQ(code(201, "com.example.Mail"), "app_changed");
  EXPECT_EQ(code(206, "com.example.mail"), "app_changed");  // no bundle identifier at all
  EXPECT_EQ(code(204, std::nullopt), "app_not_running");    // terminated
  EXPECT_EQ(code(999, std::nullopt), "app_not_running");
  // Accessibility stays off for the rest of the test.
  world().withPermissions([](sim::Permissions& p) { p.accessibility = false; });
  EXPECT_EQ(code(201, "com.example.mail"), "accessibility_denied");
  EXPECT_EQ(code(201, "com.example.other"), "app_changed");  // the guard comes before trust
}

}  // namespace
}  // namespace orvik
