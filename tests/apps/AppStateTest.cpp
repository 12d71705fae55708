
/*
 * Tests AppState::read on simulated desktops: the reply's fields, which nodes become records and
 * with which keys, the listing, visit, depth and time limits, text shortening, the menu bar and
 * the refusals. It also tests how AppSnapshots resolves a snapshot token to an element. Records
 * are numbered in walk order with the window as id 0, and an unlisted node's children take the
 * nearest listed ancestor as parent. A new read issues a new token and expires the previous one
 * for that process.
 */
#include <gtest/gtest.h>

#include "helper/apps/AppSnapshots.h"
#include "helper/apps/AppState.h"
#include "helper/protocol/Refusal.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using support::Json;

// Returns the refusal code a call throws, or "none" when it returns normally; other exceptions
// propagate.
std::string refusalOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Refusal& r) {
    return r.code;
  }
  return "none";
}

// A clock that moves on by a fixed step every time it is read.
class SteppingClock : public support::Clock {
 public:
  explicit SteppingClock(uint64_t step) : step_(step) {}
  // Every read advances before returning, so the first read already returns one step; now_ is
  // mutable because nowNs is const.
  uint64_t nowNs() const override { return now_ += step_; }

 private:
  uint64_t step_;
  mutable uint64_t now_ = 0;
};

class AppStateTest : public testing::SimDesktopTest {
 protected:
  // One application (pid 7) whose window (1280 × 800 at the origin, so the
  // canvas is the screen) holds `children`.
  void window(Json children, Json extra = Json::object()) {
    Json app{{"pid", 7}, {"name", "Editor"}, {"bundle_id", "com.example.editor"},
             {"windows", {{{"name", "win"}, {"title", "Doc"}, {"number", 70}, {"frame", {0, 0, 1280, 800}},
                           {"children", std::move(children)}}}}};
    // Extra keys are merged into the application object, overriding any of the same name.
    for (auto& [key, value] : extra.items()) app[key] = value;
    load(Json{{"apps", {app}}});
  }
  Json elements(const Json& reply) { return reply.at("elements"); }
};

TEST_F(AppStateTest, ReplyDescribesApplicationWindowAndSnapshot) {
  window(Json::array({{{"name", "field"}, {"role", "AXTextField"}, {"value", "hi"}, {"frame", {10, 20, 200, 30}},
                       {"settable", {"AXValue"}}, {"focused", true}}}));
  // Element 0 is the window; the field becomes id 1 with parent 0, "settable" is true because
  // AXValue is in its settable list, and the reply's "focused" gives its id.
  Json reply = AppState::read(7, std::nullopt, false);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["app"]["pid"], 7);
  EXPECT_EQ(reply["window"]["id"], 70);
  EXPECT_EQ(reply["scale"], 1.0);
  EXPECT_EQ(reply["windows"].size(), 1u);
  std::string token = reply["snapshot"];
  // The token is eight lowercase hexadecimal characters.
  EXPECT_EQ(token.size(), 8u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(reply["truncated"], false);
  EXPECT_EQ(reply["focused"], 1);
  EXPECT_EQ(elements(reply)[1], (Json{{"id", 1}, {"parent", 0}, {"role", "AXTextField"}, {"value", "hi"},
                                      {"settable", true}, {"focused", true},
                                      {"frame", {{"x", 10}, {"y", 20}, {"width", 200}, {"height", 30}}}}));
}

TEST_F(AppStateTest, RecordFieldsFollowTheirConditions) {
  window(Json::array({
      {{"role", "AXSlider"}, {"value", 0.25}, {"enabled", false}},
      {{"role", "AXCheckBox"}, {"title", "Bold"}, {"value", 1}, {"selected", true}, {"enabled", true}},
      {{"role", "AXCheckBox"}, {"title", "Truth"}, {"value", true}},
      {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"value", "hunter2"}, {"settable", {"AXValue"}}},
      {{"role", "AXTextField"}, {"value", ""}, {"placeholder", "Search"}, {"description", ""}},
      {{"title", "no role"}, {"actions", {"AXPress"}}},
  }));
  Json listed = elements(AppState::read(7, std::nullopt, false));
  // The window plus all six children, the role-less one included.
  ASSERT_EQ(listed.size(), 7u);
  // "enabled" appears only when false: the enabled checkbox below has no such key.
  EXPECT_EQ(listed[1], (Json{{"id", 1}, {"parent", 0}, {"role", "AXSlider"}, {"value", 0.25}, {"enabled", false}}));
  EXPECT_EQ(listed[2], (Json{{"id", 2}, {"parent", 0}, {"role", "AXCheckBox"}, {"title", "Bold"}, {"value", 1},
                             {"selected", true}}));
  EXPECT_FALSE(listed[3].contains("value"));  // a truth value is not a value
  // A secure field keeps no value but keeps "settable".
  EXPECT_EQ(listed[4], (Json{{"id", 4}, {"parent", 0}, {"role", "AXTextField"}, {"subrole", "AXSecureTextField"},
                             {"settable", true}}));
  // Empty strings are dropped, so value and description are absent while the placeholder stays.
  EXPECT_EQ(listed[5], (Json{{"id", 5}, {"parent", 0}, {"role", "AXTextField"}, {"placeholder", "Search"}}));
  EXPECT_EQ(listed[6]["role"], "AXUnknown");
  EXPECT_EQ(listed[6]["actions"], Json({"AXPress"}));
}

TEST_F(AppStateTest, LayoutContainersAreListedOnlyWhenTheyCarrySomething) {
  window(Json::array({
      {{"role", "AXGroup"}, {"actions", {"AXScrollToVisible", "AXShowMenu"}},
       {"children", {{{"role", "AXButton"}, {"title", "Inner"}}}}},
      {{"role", "AXGroup"}, {"actions", {"AXPress"}}},
      {{"role", "AXScrollArea"}, {"description", "Sidebar"}},
      {{"role", "AXSplitGroup"}, {"children", {{{"role", "AXGroup"}, {"children", {{{"role", "AXStaticText"}, {"value", "deep"}}}}}}}},
  }));
  Json listed = elements(AppState::read(7, std::nullopt, false));
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& record : listed) seen.emplace_back(record["role"], record.value("parent", -1));
  // The group with only scroll and menu actions, the split group and its inner group are left out,
  // and their listed descendants take the window (0) as parent; the group with AXPress and the
  // described scroll area are listed.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                      {"AXWindow", -1}, {"AXButton", 0}, {"AXGroup", 0}, {"AXScrollArea", 0}, {"AXStaticText", 0}}));
}

TEST(AppStateListing, WorthListingOfARecord) {
  struct Case {
    Json record;
    std::vector<std::string> actions;
    bool listed;
  } cases[] = {
      {{{"role", "AXButton"}}, {}, true},
      {{{"role", "AXGroup"}}, {}, false},
      {{{"role", "AXUnknown"}}, {"AXScrollToVisible", "AXShowMenu", "AXShowDefaultUI", "AXShowAlternateUI"}, false},
      {{{"role", "AXLayoutItem"}}, {"AXShowMenu", "AXRaise"}, true},
      {{{"role", "AXScrollArea"}, {"value", 3}}, {}, true},
      {{{"role", "AXSplitGroup"}, {"title", "Sides"}}, {}, true},
      {{{"role", "AXLayoutArea"}, {"placeholder", "Drop here"}, {"frame", Json::object()}}, {}, false},
  };
  // The four scroll-and-show actions alone do not list a node, but AXRaise lists a layout item; a
  // value or title lists a container, while a placeholder and an empty frame object do not.
  for (const auto& c : cases) EXPECT_EQ(AppState::worthListing(c.record, c.actions), c.listed) << c.record;
}

TEST_F(AppStateTest, ThousandButtonsStopAtFourHundredRecords) {
  Json buttons = Json::array();
  for (int i = 0; i < 1000; ++i) buttons.push_back({{"role", "AXButton"}, {"title", "B" + std::to_string(i)}});
  window(Json::array({{{"role", "AXGroup"}, {"children", buttons}}}));
  Json reply = AppState::read(7, std::nullopt, false);
  // Id 0 is the window and the unlisted group takes no id, so ids 1–399 are buttons B0–B398 when
  // the limit stops the listing.
  ASSERT_EQ(elements(reply).size(), AppState::kMaxListed);
  EXPECT_EQ(elements(reply).back()["id"], 399);
  EXPECT_EQ(elements(reply).back()["title"], "B398");
  EXPECT_EQ(reply["truncated"], true);
}

TEST_F(AppStateTest, VisitAndDepthLimits) {
  // 3100 unlisted groups: the walk stops after 3000 visits.
  Json groups = Json::array();
  for (int i = 0; i < 3100; ++i) groups.push_back({{"role", "AXGroup"}});
  groups.push_back({{"role", "AXButton"}, {"title", "Late"}});
  window(groups);
  Json reply = AppState::read(7, std::nullopt, false);
  // Only the window is listed: the late button lies past the visit limit.
  EXPECT_EQ(elements(reply).size(), 1u);
  EXPECT_EQ(reply["truncated"], true);
}

TEST_F(AppStateTest, ChildrenAreFollowedOnlyFromDepthsBelowForty) {
  // The window is depth 0; a chain of groups puts a button at depth 40 and
  // its child at depth 41.
  Json deepest{{"role", "AXButton"}, {"title", "At 40"}, {"children", {{{"role", "AXButton"}, {"title", "At 41"}}}}};
  Json chain = deepest;
  // Groups at depths 39 down to 1 wrap the deepest button, which ends up at depth 40.
  for (int depth = 39; depth >= 1; --depth) chain = Json{{"role", "AXGroup"}, {"children", {chain}}};
  window(Json::array({chain}));
  Json reply = AppState::read(7, std::nullopt, false);
  ASSERT_EQ(elements(reply).size(), 2u);
  EXPECT_EQ(elements(reply)[1]["title"], "At 40");
  // Stopping at the depth limit does not mark the reply truncated, unlike the listing, visit and
  // deadline limits.
  EXPECT_EQ(reply["truncated"], false);
}

TEST_F(AppStateTest, TheDeadlineTruncatesTheWalk) {
  window(Json::array({{{"role", "AXButton"}, {"title", "A"}}, {{"role", "AXButton"}, {"title", "B"}}}));
  // Each clock read moves half the deadline, so the deadline passes after a few reads, before all
  // three records are listed.
  SteppingClock clock(AppState::kDeadlineNs / 2);
  Json reply = AppState::read(7, std::nullopt, false, clock);
  EXPECT_EQ(reply["truncated"], true);
  EXPECT_LT(elements(reply).size(), 3u);
}

TEST_F(AppStateTest, LongTextIsShortenedByUserPerceivedCharacters) {
  std::string title(250, 'x');
  std::string accented;
  for (int i = 0; i < 201; ++i) accented += "e\u0301";  // one character, two code points
  window(Json::array({{{"role", "AXButton"}, {"title", title}, {"description", accented}}}));
  Json record = elements(AppState::read(7, std::nullopt, false))[1];
  // Text is cut to 200 characters plus an ellipsis (U+2026).
  EXPECT_EQ(record["title"], std::string(200, 'x') + "\u2026");
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "e\u0301";
  // The 201 accented characters (402 code points) are cut to 200 whole characters, never between a
  // letter and its accent.
  EXPECT_EQ(record["description"], expected + "\u2026");
  // Exactly 200 characters is left unchanged.
  EXPECT_EQ(AppState::shortened(std::string(200, 'y')), std::string(200, 'y'));
}

TEST_F(AppStateTest, MenuBarItemsFollowTheWindowElements) {
  window(Json::array({{{"role", "AXButton"}, {"title", "OK"}}}),
         Json{{"menu_bar", Json{{"role", "AXMenuBar"}, {"children", Json::array({Json{{"role", "AXMenuBarItem"}, {"title", "File"}}})}}}});
  // With the menu bar requested, it follows the window's elements as a record without a parent,
  // and its items point to it.
  Json with = elements(AppState::read(7, std::nullopt, true));
  ASSERT_EQ(with.size(), 4u);
  EXPECT_EQ(with[2], (Json{{"id", 2}, {"role", "AXMenuBar"}}));
  EXPECT_EQ(with[3], (Json{{"id", 3}, {"parent", 2}, {"role", "AXMenuBarItem"}, {"title", "File"}}));
  // Without the flag only the window and the button are listed.
  EXPECT_EQ(elements(AppState::read(7, std::nullopt, false)).size(), 2u);
}

TEST_F(AppStateTest, ReadRefusals) {
  window(Json::array());
  EXPECT_EQ(refusalOf([] { AppState::read(8, std::nullopt, false); }), "app_not_running");
  // The window's number is 70, so 71 matches no window.
  EXPECT_EQ(refusalOf([] { AppState::read(7, 71, false); }), "window_not_found");
  // With accessibility permission withdrawn the same call is refused.
  world().withPermissions([](sim::Permissions& p) { p.accessibility = false; });
  EXPECT_EQ(refusalOf([] { AppState::read(7, std::nullopt, false); }), "accessibility_denied");
}

TEST_F(AppStateTest, OnlyTheLatestSnapshotResolves) {
  window(Json::array({{{"name", "ok"}, {"role", "AXButton"}, {"title", "OK"}}}));
  std::string first = AppState::read(7, std::nullopt, false)["snapshot"];
  // Element ids index the snapshot's records: id 1 is the button.
  EXPECT_EQ(AppSnapshots::element(7, first, 1), element("ok"));
  std::string second = AppState::read(7, std::nullopt, false)["snapshot"];
  ASSERT_NE(first, second);
  // The second read expired the first token.
  EXPECT_EQ(refusalOf([&] { AppSnapshots::element(7, first, 1); }), "snapshot_expired");
  // A current token under another pid counts as expired.
  EXPECT_EQ(refusalOf([&] { AppSnapshots::element(8, second, 1); }), "snapshot_expired");
  // Id 2 does not exist in a snapshot of two records.
  EXPECT_EQ(refusalOf([&] { AppSnapshots::element(7, second, 2); }), "element_not_found");
  world().destroy(node("ok"));
  // A destroyed element no longer resolves even though its token is current.
  EXPECT_EQ(refusalOf([&] { AppSnapshots::element(7, second, 1); }), "element_not_found");
}

TEST_F(AppStateTest, SnapshotsOfEndedProcessesAreDropped) {
  load(R"({"apps": [{"pid": 7, "windows": [{"frame": [0, 0, 100, 100]}]},
                    {"pid": 8, "windows": [{"frame": [0, 0, 100, 100]}]}]})");
  std::string token = AppState::read(7, std::nullopt, false)["snapshot"];
  world().terminate(7, false);
  // The read for pid 8 drops the snapshot of pid 7, which has ended, so reviving pid 7 does not
  // bring its token back.
  AppState::read(8, std::nullopt, false);
  world().withApp(7, [](sim::App& app) { app.terminated = false; });  // the same pid answers again
  EXPECT_EQ(refusalOf([&] { AppSnapshots::element(7, token, 0); }), "snapshot_expired");
}

}  // namespace
}  // namespace orvik
