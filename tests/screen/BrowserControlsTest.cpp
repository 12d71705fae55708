// Browser exposure, window scanning and the web-browser question.
#include <gtest/gtest.h>

#include "helper/screen/BrowserControls.h"
#include "helper/screen/Browsers.h"
#include "helper/screen/Capture.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using nlohmann::json;

// The fixture's browser() loads a world with one frontmost app, pid 40, that has a single window
// named bw holding the given children. Its bundle path is also listed as an https handler, so the
// workspace can count the app as a browser even under an unknown bundle identifier, as
// TheWorkspaceIsAskedOncePerBundle needs.
class BrowserControlsTest : public testing::SimDesktopTest {
 public:
  void browser(const char* bundleId, json children, const char* path = "/A/Scan.app") {
    json app = {{"pid", 40}, {"name", "Browser"}, {"bundle_id", bundleId}, {"bundle_path", path},
                {"windows", {{{"name", "bw"}, {"title", "Page"}, {"frame", {0, 0, 800, 600}}, {"children", children}}}}};
    load(json{{"apps", {app}}, {"frontmost", 40}, {"https_handlers", {path}}}.dump());
  }
  // Scans the accessibility element of the bw window node.
  BrowserControls::Scan scan() { return BrowserControls::scanning(world().elementOf(node("bw"))); }
  platform::AppRef app() { return platform::get<platform::Workspace>().runningApplication(40); }
};

TEST_F(BrowserControlsTest, ScanFindsPagesHostsAndLabels) {
  // The group's label has spaces around it, so it must match after trimming. The urls keep their
  // full text, while hosts keep only the host names, in tree order.
  browser("com.google.Chrome",
          {{{"role", "AXGroup"}, {"description", " Incognito "}},
           {{"role", "AXWebArea"}, {"url", "https://a.example.com/x"},
            {"children", {{{"role", "AXStaticText"}, {"value", "private"}}}}},
           {{"role", "AXWebArea"}, {"url", "http://b.example.org"}}});
  auto found = scan();
  EXPECT_EQ(found.urls, (std::vector<std::string>{"https://a.example.com/x", "http://b.example.org"}));
  EXPECT_EQ(found.hosts, (std::vector<std::string>{"a.example.com", "b.example.org"}));
  EXPECT_TRUE(found.saysPrivate);  // from the group's description, not from inside a page
  EXPECT_TRUE(found.scanCompleted);
  EXPECT_TRUE(found.pagesKnown);
}

TEST_F(BrowserControlsTest, ABlankPageIsScannedButNotKnown) {
  browser("com.google.Chrome", {{{"role", "AXWebArea"}, {"url", "about:blank"}}});
  auto found = scan();
  EXPECT_TRUE(found.scanCompleted);
  EXPECT_FALSE(found.pagesKnown);
  EXPECT_TRUE(found.urls.empty());
}

TEST_F(BrowserControlsTest, AHugeTreeNeverCompletesAndCountsAsPrivate) {
  json many = json::array();
  // 2500 empty groups come before the only page, so the scan never completes. An incomplete scan
  // of a browser then makes Capture::take refuse with private_window.
  for (int i = 0; i < 2500; ++i) many.push_back({{"role", "AXGroup"}});
  many.push_back({{"role", "AXWebArea"}, {"url", "https://example.com/"}});
  browser("com.apple.Safari", many);
  auto found = scan();
  EXPECT_FALSE(found.scanCompleted);
  EXPECT_FALSE(found.pagesKnown);
  auto reply = Capture::take(Blocklist::none(), std::nullopt, state.exposed, state.selectionPolicy);
  EXPECT_EQ(reply["no_image"], "private_window");
}

TEST_F(BrowserControlsTest, AnUnreadableElementStopsTheScan) {
  // The group reports an error when its AXRole is read, and the scan counts as incomplete even
  // though a readable page follows it.
  browser("com.google.Chrome", {{{"role", "AXGroup"}, {"errors", {{"AXRole", -25204}}}},
                                {{"role", "AXWebArea"}, {"url", "https://example.com/"}}});
  EXPECT_FALSE(scan().scanCompleted);
}

TEST_F(BrowserControlsTest, ExposureSwitchesTheTreeOnAndRemembersTheProcess) {
  browser("com.google.Chrome", json::array());
  // Exposing sets two attributes on the application's root element, in this order, and records the
  // pid.
  state.exposed.expose(*app());
  std::vector<std::string> set;
  {
    std::lock_guard lock(world().mutex());
    auto root = world().findApp(40)->root;
    for (const auto& entry : world().extra("sets")) {
      if (entry["node"] == root) set.push_back(entry["attribute"]);
    }
  }
  EXPECT_EQ(set, (std::vector<std::string>{"AXManualAccessibility", "AXEnhancedUserInterface"}));
  EXPECT_EQ(state.exposed.pids().count(40), 1u);
  control({{"cmd", "terminate"}, {"pid", 40}});
  // Whether the terminated pid 40 is still held is checked only after the next expose call, the
  // one for pid 41.
  load(R"({"apps": [{"pid": 41, "name": "Safari", "bundle_id": "com.apple.Safari"}]})");
  state.exposed.expose(*platform::get<platform::Workspace>().runningApplication(41));
  EXPECT_EQ(state.exposed.pids().count(40), 0u);  // gone applications are dropped
  EXPECT_EQ(state.exposed.pids().count(41), 1u);
}

TEST_F(BrowserControlsTest, TheWorkspaceIsAskedOncePerBundle) {
  browser("com.example.unusual", json::array(), "/A/Unusual.app");
  EXPECT_TRUE(state.webBrowsers.isWebBrowser(*app()));
  EXPECT_TRUE(state.webBrowsers.isWebBrowser(*app()));
  // Two questions about the same bundle lead to a single applications_to_open lookup, so the
  // answer is kept per bundle.
  EXPECT_EQ(world().log("applications_to_open").size(), 1u);
}

}  // namespace
}  // namespace orvik
