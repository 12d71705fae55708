/*
 * Checks how FrontWindow::of picks a process's standard window on the simulated desktop and which
 * of its parts it fills: pictured element, named, frame, title and tab address. It then checks how
 * System reports the frontmost app, how it describes a running app, and the screen-recording
 * answer it gets by launching a separate copy of the program. Each test installs a fresh
 * sim::Desktop through desktopWith and holds the returned pointer in a local for the whole test.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "helper/screen/FrontWindow.h"
#include "helper/system/System.h"
#include "platform/sim/core/Desktop.h"

namespace orvik {
namespace {

using Json = support::Json;
using namespace std::chrono_literals;

// Wraps the given JSON array text as the "apps" member of a world, so callers pass only the array;
// for example "[]" becomes {"apps": []}. The argument must be valid JSON, or the parse fails.
std::shared_ptr<sim::Desktop> desktopWith(const char* apps) {
  auto desktop = sim::Desktop::install();
  desktop->load(Json::parse(std::string(R"({"apps": )") + apps + "}"));
  return desktop;
}

// The focused window is a dialog with no frame, yet the doc window is chosen, and its node, title
// and frame are all reported.
TEST(FrontWindow, AFocusedDialogGivesWayToTheStandardWindow) {
  auto desktop = desktopWith(R"([{"pid": 60, "windows": [
      {"name": "doc", "title": "Report", "frame": [0, 0, 500, 400]},
      {"name": "dialog", "title": "Print", "subrole": "AXDialog", "focused": true}]}])");
  auto front = FrontWindow::of(60);
  ASSERT_TRUE(front.pictured);
  EXPECT_EQ(front.pictured->node, *desktop->world().nodeNamed("doc"));
  EXPECT_EQ(front.title, "Report");
  EXPECT_EQ(front.frame, (platform::Rect{0, 0, 500, 400}));
}

TEST(FrontWindow, OnlyMinimisedWindowsKeepTheirTitle) {
  // A window that is only minimised gives no pictured element and no frame, but named stays true
  // and its title is still reported.
  auto desktop = desktopWith(R"([{"pid": 61, "windows": [{"title": "Hidden", "minimized": true}]}])");
  auto front = FrontWindow::of(61);
  EXPECT_FALSE(front.pictured);
  EXPECT_FALSE(front.frame);
  EXPECT_TRUE(front.named);
  EXPECT_EQ(front.title, "Hidden");
}

TEST(FrontWindow, EmptyTitlesAndMissingWindowsAreAbsent) {
  // pid 62 has one window with an empty title, which counts as no title; pid 63 has no windows key
  // at all, so every part of its result is empty.
  auto desktop = desktopWith(R"([{"pid": 62, "windows": [{"title": ""}]}, {"pid": 63}])");
  EXPECT_FALSE(FrontWindow::of(62).title);
  auto none = FrontWindow::of(63);
  EXPECT_FALSE(none.pictured || none.named || none.frame || none.title);
}

TEST(FrontWindow, TabAddressIsTheFirstWebPageBreadthFirst) {
  // The web area two levels down under an AXGroup and the one nested inside about:blank both lose
  // to the third direct child. So the search goes level by level, passes over about:blank, and
  // returns an upper-case scheme unchanged. pid 65 has only a button, so it has no address.
  auto desktop = desktopWith(R"([{"pid": 64, "windows": [{"title": "B", "children": [
      {"role": "AXGroup", "children": [{"role": "AXWebArea", "url": "https://deep.example/"}]},
      {"role": "AXWebArea", "url": "about:blank", "children": [{"role": "AXWebArea", "url": "https://inner.example/"}]},
      {"role": "AXWebArea", "url": "HTTPS://second.example/page"}]}]},
    {"pid": 65, "windows": [{"title": "Plain", "children": [{"role": "AXButton"}]}]}])");
  EXPECT_EQ(FrontWindow::of(64).tabURL(), "HTTPS://second.example/page");
  EXPECT_FALSE(FrontWindow::of(65).tabURL());
}

TEST(FrontWindow, TabAddressIsCutTo2000Characters) {
  // The 20-character prefix plus 3000 letters gives a 3020-character address, of which only the
  // first 2000 come back.
  std::string longUrl = "https://example.com/" + std::string(3000, 'a');
  auto desktop = desktopWith(
      (R"([{"pid": 66, "windows": [{"title": "L", "children": [{"role": "AXWebArea", "url": ")" + longUrl + R"("}]}]}])")
          .c_str());
  auto url = FrontWindow::of(66).tabURL();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->size(), 2000u);
}

TEST(FrontWindow, AHungApplicationYieldsNoFrameWithinTheBudget) {
  auto desktop = desktopWith(R"([{"pid": 67, "name": "Stuck", "hung": true, "windows": [{"title": "W"}]}])");
  // The hung app's frame is asked for with a 50 ms budget and comes back empty; the frontmost
  // reply still names the app but leaves out window_bounds.
  EXPECT_FALSE(FrontWindow::frameWithin(67, 50ms));
  desktop->world().setFrontmost(67);
  auto reply = System::frontmost();
  EXPECT_EQ(reply["app"], "Stuck");
  EXPECT_FALSE(reply.contains("window_bounds"));
}

TEST(SystemDescribe, FallsBackToTheBundleIdentifierThenEmpty) {
  // pid 70 has only a bundle identifier, which stands in for the app name; pid 71 has neither, so
  // the name is an empty string and the bundle_id key is left out.
  auto desktop = desktopWith(R"([{"pid": 70, "bundle_id": "com.example.anon"}, {"pid": 71}])");
  auto& workspace = platform::get<platform::Workspace>();
  EXPECT_EQ(System::describe(*workspace.runningApplication(70)),
            Json({{"ok", true}, {"app", "com.example.anon"}, {"pid", 70}, {"bundle_id", "com.example.anon"}}));
  EXPECT_EQ(System::describe(*workspace.runningApplication(71)), Json({{"ok", true}, {"app", ""}, {"pid", 71}}));
}

TEST(ScreenRecordingNow, ReadsAFreshCopyOfTheProgram) {
  auto desktop = desktopWith("[]");
  auto executables = desktop->world().executables();
  // With the program's own path pointing at the ORVIK_FRESH_PERMISSIONS build, the answer follows
  // screenRecordingFresh: it is true even though screenRecording is false, and it turns false when
  // that flag does.
  executables.selfPath = ORVIK_FRESH_PERMISSIONS;
  desktop->world().setExecutables(executables);
  desktop->world().withPermissions([](sim::Permissions& p) {
    p.screenRecording = false;
    p.screenRecordingFresh = true;
  });
  EXPECT_EQ(System::screenRecordingNow(), true);
  desktop->world().withPermissions([](sim::Permissions& p) { p.screenRecordingFresh = false; });
  EXPECT_EQ(System::screenRecordingNow(), false);
}

TEST(ScreenRecordingNow, EveryFailureIsNone) {
  auto desktop = desktopWith("[]");
  // Each behaviour string makes the launched copy fail in a different way, and every one of them
  // gives nullopt rather than a yes or no.
  for (const char* behaviour : {"hang", "fail", "garbage", "not_ok", "no_bool", "launch_fail"}) {
    auto executables = desktop->world().executables();
    executables.selfPath = ORVIK_HELPER_BINARY;
    executables.selfPermissionsNow = behaviour;
    desktop->world().setExecutables(executables);
    EXPECT_EQ(System::screenRecordingNow(), std::nullopt) << behaviour;
  }
  auto children = desktop->world().log("child_done");
  ASSERT_FALSE(children.empty());
  EXPECT_TRUE(children.front().detail["timed_out"]);  // the hung copy was stopped
  auto executables = desktop->world().executables();
  // With no executable path there is nothing to launch, and the answer is still nullopt.
  executables.noExecutablePath = true;
  desktop->world().setExecutables(executables);
  EXPECT_EQ(System::screenRecordingNow(), std::nullopt);
}

}  // namespace
}  // namespace orvik
