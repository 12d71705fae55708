// The status and application commands through the binary on the real
// desktop: what a client of the helper sees on Linux.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <thread>

#include "testlib/LinuxDesktop.h"

namespace orvik::test {
namespace {

// Fixture for the helper's status and application commands, driven as a client would drive them.
// SetUp reads the desktop's applications as a map from name to pid. The tests look entries up by
// the names mousepad, gtk3, gtk4 and qt5.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_ = desktopApps();
    // Exactly four applications are required. A failed ASSERT in SetUp stops the test before its
    // body runs, so no test looks up a name in an incomplete map.
    ASSERT_EQ(apps_.size(), 4u);
  }
  // Activates `name` and waits until the helper reports it frontmost with
  // its window's bounds (read within 50 ms, which a loaded machine may miss
  // on the first tries).
  Json bringToFront(HelperProcess& helper, const std::string& name) {
    Json activated;
    // Delegates to the shared test::bringToFront with the application's pid. The reply to the
    // activation comes back through the out-parameter and is checked here, while the frontmost
    // reply is returned.
    Json front = test::bringToFront(helper, apps_.at(name), &activated);
    EXPECT_EQ(activated["activated"], true) << activated;
    return front;
  }
  // Application name to pid, filled fresh by each SetUp.
  std::map<std::string, pid_t> apps_;
};

TEST_F(Commands, PingAndPermissionsSayWhatThisDesktopIs) {
  HelperProcess helper(linuxHelper());
  // Whole-reply equality, so any extra or missing field in the ping reply fails the test.
  EXPECT_EQ(helper.request({{"cmd", "ping"}}), Json({{"ok", true}, {"platform", "linux"}}));
  auto permissions = helper.request({{"cmd", "permissions"}, {"automation", {"org.xfce.mousepad", "org.example.absent"}}});
  EXPECT_EQ(permissions, Json({{"ok", true},
                               {"accessibility", true},
                               {"input_monitoring", true},
                               {"screen_recording", true},
                               {"meeting_audio", permissions["meeting_audio"]},
                               {"contacts", permissions["contacts"]},
                               {"automation", {{"org.xfce.mousepad", "granted"}, {"org.example.absent", "not_running"}}}}));
  EXPECT_TRUE(permissions["meeting_audio"].is_string());
  EXPECT_TRUE(permissions["contacts"].is_string());
  // Asking for accessibility through "request" still answers true on this desktop.
  EXPECT_EQ(helper.request({{"cmd", "permissions"}, {"request", "accessibility"}})["accessibility"], true);
  EXPECT_EQ(helper.finish(), 0);
  // A clean run writes nothing to stderr.
  EXPECT_EQ(helper.stderrText(), "");
}

TEST_F(Commands, FrontmostFollowsActivation) {
  HelperProcess helper(linuxHelper());
  // Alternating between two applications makes each bringToFront a real change of the frontmost
  // one.
  for (const char* name : {"mousepad", "gtk3"}) {
    auto front = bringToFront(helper, name);
    ASSERT_EQ(front["pid"], apps_.at(name)) << front;
    EXPECT_EQ(front["ok"], true);
    ASSERT_TRUE(front.contains("window_bounds")) << front;
    // A width above 100 rules out an empty or placeholder rectangle.
    EXPECT_GT(front["window_bounds"]["width"].get<double>(), 100) << front;
  }
  auto front = bringToFront(helper, "mousepad");
  EXPECT_EQ(front["app"], "Mousepad");
  EXPECT_EQ(front["bundle_id"], "org.xfce.mousepad");
  // pid 1 is the init process, not a desktop application, so activation refuses it with
  // app_not_running.
  EXPECT_EQ(helper.request({{"cmd", "activate"}, {"pid", 1}}), Json({{"ok", false}, {"error", "app_not_running"}}));
}

TEST_F(Commands, AppListNamesEachApplicationOnce) {
  HelperProcess helper(linuxHelper());
  auto reply = helper.request({{"cmd", "app-list"}});
  ASSERT_EQ(reply["ok"], true) << reply;
  const std::map<std::string, Json> expected{
      {"gtk3", {{"name", "Widget Factory"}, {"bundle_id", "gtk3-widget-factory"}}},
      {"gtk4", {{"name", "Widget Factory"}, {"bundle_id", "org.gtk.WidgetFactory4"}}},
      {"mousepad", {{"name", "Mousepad"}, {"bundle_id", "org.xfce.mousepad"}}},
      {"qt5", {{"name", "lineedits"}}},
  };
  for (const auto& [app, want] : expected) {
    // Counts the listed entries with this application's pid. Exactly one is required, so a
    // duplicate entry fails as surely as a missing one.
    auto listed = std::count_if(reply["apps"].begin(), reply["apps"].end(), [&](const Json& a) { return a["pid"] == apps_.at(app); });
    EXPECT_EQ(listed, 1) << app;
    for (const auto& entry : reply["apps"]) {
      if (entry["pid"] != apps_.at(app)) continue;
      EXPECT_EQ(entry["name"], want["name"]) << entry;
      // value() yields null when the key is absent, so qt5, which has no expected bundle_id, must
      // also have none in the reply.
      EXPECT_EQ(entry.value("bundle_id", Json()), want.value("bundle_id", Json())) << entry;
      EXPECT_EQ(entry["checks_bundle_id"], true);
      EXPECT_EQ(entry["hidden"], false);
    }
  }
}

TEST_F(Commands, AppResolveFindsRunningAndInstalledApplications) {
  HelperProcess helper(linuxHelper());
  struct Case {
    Json request;
    Json reply;
  };
  // Name matching ignores case ("mousepad" finds Mousepad), and so does bundle-id matching (the
  // upper-cased id finds gtk4). A known but not running id gives app_not_running. An unknown name,
  // or an unknown id even with launch set, gives app_not_found, so nothing is started.
  const Case cases[] = {
      {{{"name", "mousepad"}}, {{"ok", true}, {"launched", false}, {"pid", apps_.at("mousepad")}}},
      {{{"bundle_id", "org.xfce.mousepad"}}, {{"ok", true}, {"launched", false}, {"pid", apps_.at("mousepad")}}},
      {{{"bundle_id", "ORG.GTK.WIDGETFACTORY4"}}, {{"ok", true}, {"launched", false}, {"pid", apps_.at("gtk4")}}},
      {{{"bundle_id", "org.gtk.Demo4"}}, {{"ok", false}, {"error", "app_not_running"}}},
      {{{"name", "No Such Program"}}, {{"ok", false}, {"error", "app_not_found"}}},
      {{{"bundle_id", "org.example.absent"}, {"launch", true}}, {{"ok", false}, {"error", "app_not_found"}}},
  };
  for (const auto& c : cases) {
    Json request = c.request;
    request["cmd"] = "app-resolve";
    auto reply = helper.request(request);
    EXPECT_EQ(reply["ok"], c.reply["ok"]) << request << reply;
    if (c.reply["ok"] == true) {
      // None of these cases asks to launch, so every success must report launched false.
      EXPECT_EQ(reply["launched"], false) << reply;
      EXPECT_EQ(reply["app"]["pid"], c.reply["pid"]) << reply;
    } else {
      EXPECT_EQ(reply["error"], c.reply["error"]) << request << reply;
    }
  }
}

TEST_F(Commands, SecureInputWhileAnotherClientHoldsTheKeyboard) {
  HelperProcess helper(linuxHelper());
  EXPECT_EQ(helper.request({{"cmd", "secure-input"}}), Json({{"ok", true}, {"enabled", false}, {"screen_recording", true}}));
  // XOpenDisplay(nullptr) takes the display from the environment, so the desktop's environment is
  // loaded first.
  loadDesktopEnvironment();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Grabbing the whole keyboard on the root window from this separate connection makes another
  // client the keyboard's holder. The helper must report this as secure input enabled.
  ASSERT_EQ(XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  // XSync waits until the server has processed the grab, so the next request cannot be answered
  // before it.
  XSync(display, False);
  EXPECT_EQ(helper.request({{"cmd", "secure-input"}})["enabled"], true);
  XUngrabKeyboard(display, CurrentTime);
  XCloseDisplay(display);
  // After the ungrab and the close, secure input reads as disabled again.
  EXPECT_EQ(helper.request({{"cmd", "secure-input"}})["enabled"], false);
}

}  // namespace
}  // namespace orvik::test
