// The app-* commands through the real binary over a world file.
#include <gtest/gtest.h>

#include <map>

#include "PointerWorld.h"
#include "testlib/HelperProcess.h"

namespace orvik {
namespace {

using nlohmann::json;
using test::HelperProcess;

// A server over this world with the control channel open.
HelperProcess::Options served(const std::string& world) { return {json::parse(world), true, {}, {}}; }

// Scans the "elements" array of an app-state reply and returns the id of the first element that
// has `key` with exactly `value`. Elements without the key are skipped, and -1 means no match, so
// callers assert a non-negative id before using it.
int64_t idOf(const json& state, const std::string& key, const json& value) {
  for (const auto& e : state["elements"]) {
    if (e.contains(key) && e[key] == value) return e["id"];
  }
  return -1;
}

// The name "EDITOR" differs in case from the world's "Editor" and still resolves. The pid and
// bundle id it returns feed app-state's expected_bundle_id.
TEST(AppsBlackBox, ResolveStateClickTypeAndSetValue) {
  HelperProcess helper(served(kPointerWorld));
  json resolved = helper.request({{"cmd", "app-resolve"}, {"name", "EDITOR"}});
  ASSERT_EQ(resolved["ok"], true) << resolved;
  int pid = resolved["app"]["pid"];
  std::string bundle = resolved["app"]["bundle_id"];

  json state = helper.request({{"cmd", "app-state"}, {"pid", pid}, {"expected_bundle_id", bundle}});
  ASSERT_EQ(state["ok"], true) << state;
  std::string snapshot = state["snapshot"];
  // The field is found by its text "abc" and the slider by its role, since both ids come only from
  // this snapshot.
  int64_t field = idOf(state, "value", "abc");
  int64_t slider = idOf(state, "role", "AXSlider");
  ASSERT_GE(field, 0);

  // Clicking an element of the snapshot focuses it through accessibility ("ax_focus"), so no
  // pointer event is posted.
  json clicked = helper.request({{"cmd", "app-click"}, {"pid", pid}, {"snapshot", snapshot}, {"element", field}});
  EXPECT_EQ(clicked, (json{{"ok", true}, {"via", "ax_focus"}}));
  // Without an element, app-type writes into the focused field. Its caret sits at 3, after "abc",
  // so "def" is appended and reads back as "abcdef" over the control channel.
  EXPECT_EQ(helper.request({{"cmd", "app-type"}, {"pid", pid}, {"text", "def"}}), (json{{"ok", true}, {"via", "ax"}}));
  json value = helper.control({{"cmd", "read-attribute"}, {"element", "field"}, {"attribute", "AXValue"}});
  EXPECT_EQ(value["value"], "abcdef");

  // The world clamps the slider's AXValue to [0, 0.4], so the stored value is not the 0.5 asked
  // for. The reply is not_confirmed even though the set happened.
  EXPECT_EQ(helper.request({{"cmd", "app-set-value"}, {"pid", pid}, {"snapshot", snapshot}, {"element", slider}, {"value", 0.5}}),
            (json{{"ok", false}, {"error", "not_confirmed"}}));
  value = helper.control({{"cmd", "read-attribute"}, {"element", "slider"}, {"attribute", "AXValue"}});
  EXPECT_EQ(value["value"], 0.4);

  // An empty event log shows that every step above went through accessibility and none through
  // synthetic events.
  json events = helper.control({{"cmd", "log"}, {"kind", "event"}});
  EXPECT_TRUE(events["entries"].empty());
  // Closing standard input ends the server, which must exit with status 0.
  helper.closeStdin();
  EXPECT_EQ(helper.wait(), 0);
}

// A field that keeps its text decomposed reads back other bytes than were
// written; the text is still the same to the user, so it is confirmed.
TEST(AppsBlackBox, ReadBackComparesByCanonicalEquivalence) {
  // The field's caret is at 6, the end of "Menu: ", and the world stores any written text in
  // decomposed form.
  HelperProcess helper(served(R"({"apps": [{"pid": 7, "name": "Editor", "windows": [
      {"title": "Doc", "frame": [100, 50, 1280, 800], "children": [
        {"name": "field", "role": "AXTextField", "value": "Menu: ", "frame": [110, 100, 300, 30], "decomposes": true,
         "settable": ["AXValue", "AXSelectedText"], "attributes": {"AXSelectedTextRange": {"range": [6, 0]}}}]}]}],
      "frontmost": 7})"));
  json state = helper.request({{"cmd", "app-state"}, {"pid", 7}});
  ASSERT_EQ(state["ok"], true) << state;
  int64_t field = idOf(state, "role", "AXTextField");
  // `key` is the request member that carries `text`. `stored` is the AXValue expected afterwards,
  // with combining accents.
  struct Case {
    const char* cmd;
    const char* key;
    const char* text;
    const char* stored;
  } cases[] = {
      {"app-type", "text", "\u00e9t\u00e9", "Menu: e\u0301te\u0301"},
      {"app-set-value", "value", "Cr\u00e8me br\u00fbl\u00e9e", "Cre\u0300me bru\u0302le\u0301e"},
      {"app-set-value", "value", "Cre\u0300me", "Cre\u0300me"},
  };
  // app-type inserts at the caret, so "été" is appended after "Menu: ", while app-set-value
  // replaces the whole value. Text already decomposed is stored unchanged. Each case must still be
  // confirmed as ok via "ax".
  for (const auto& c : cases) {
    // One snapshot serves all three requests, so acting on elements does not expire it.
    json request{{"cmd", c.cmd}, {"pid", 7}, {"snapshot", state["snapshot"]}, {"element", field}, {c.key, c.text}};
    EXPECT_EQ(helper.request(request), (json{{"ok", true}, {"via", "ax"}})) << c.cmd << " " << c.text;
    json value = helper.control({{"cmd", "read-attribute"}, {"element", "field"}, {"attribute", "AXValue"}});
    EXPECT_EQ(value["value"], c.stored) << c.cmd << " " << c.text;
  }
}

TEST(AppsBlackBox, ANewSnapshotExpiresTheOldOne) {
  HelperProcess helper(served(kPointerWorld));
  json first = helper.request({{"cmd", "app-state"}, {"pid", 7}});
  json second = helper.request({{"cmd", "app-state"}, {"pid", 7}});
  // Each app-state issues a fresh snapshot token.
  ASSERT_NE(first["snapshot"], second["snapshot"]);
  json request{{"cmd", "app-action"}, {"pid", 7}, {"element", 1}, {"action", "AXPress"}};
  request["snapshot"] = first["snapshot"];
  // Once the second snapshot exists, the first is refused even for a valid element and action.
  EXPECT_EQ(helper.request(request), (json{{"ok", false}, {"error", "snapshot_expired"}}));
  request["snapshot"] = second["snapshot"];
  EXPECT_EQ(helper.request(request), (json{{"ok", true}, {"via", "ax"}}));
  // Element ids past the end are refused.
  request["element"] = second["elements"].size();
  EXPECT_EQ(helper.request(request), (json{{"ok", false}, {"error", "element_not_found"}}));
}

TEST(AppsBlackBox, AWaitHoldsBackTheNextRequest) {
  HelperProcess helper(served(kPointerWorld));
  uint64_t before = helper.request({{"cmd", "clock"}})["now_ns"];
  // Both requests are sent before either reply is read. The clock request is therefore held behind
  // the wait, and its now_ns must be at least 3000 ms after `before`.
  helper.send(json{{"cmd", "app-wait"}, {"ms", 3000}}.dump());
  helper.send(json{{"cmd", "clock"}}.dump());
  EXPECT_EQ(helper.readJson().value(), (json{{"ok", true}}));
  uint64_t after = helper.readJson().value()["now_ns"];
  EXPECT_GE(after - before, 3'000'000'000u);
  // A refused wait is not delayed.
  EXPECT_EQ(helper.request({{"cmd", "app-wait"}, {"ms", 3001}}), (json{{"ok", false}, {"error", "bad_request"}}));
  auto screenshot = helper.request({{"cmd", "app-screenshot"}, {"pid", 7}});
  // The screenshot is as wide as the editor's 1280-wide window.
  EXPECT_EQ(screenshot["width"], 1280);
  EXPECT_EQ(screenshot["image"]["media_type"], "image/jpeg");
}

TEST(AppsBlackBox, ClicksAndKeysReachTheEventLog) {
  HelperProcess helper(served(kPointerWorld));
  EXPECT_EQ(helper.request({{"cmd", "app-click"}, {"pid", 7}, {"x", 200}, {"y", 10}, {"clicks", 2}})["via"], "events");
  EXPECT_EQ(helper.request({{"cmd", "app-key"}, {"pid", 7}, {"key", "cmd+shift+t"}})["via"], "events");
  json entries = helper.control({{"cmd", "log"}, {"kind", "event"}})["entries"];
  // The two requests together leave six event entries; the checks below index into that order.
  ASSERT_EQ(entries.size(), 6u);
  // Field "1" carries the request's two clicks, and field "91" matches the editor window's number,
  // 70.
  EXPECT_EQ(entries[3]["detail"]["fields"]["1"], 2);
  EXPECT_EQ(entries[3]["detail"]["fields"]["91"], 70);
  // 17 is the key code of "t" on the US layout, as KeyComboTest checks.
  EXPECT_EQ(entries[4]["detail"]["fields"]["9"], 17);
  EXPECT_EQ(entries[5]["detail"]["flags"], 0x120000);
}

// Sizes and places no screen has. Every request still gets its own line; such
// a window is no window, and an element there has no frame, as with a zero
// size.
TEST(AppsBlackBox, ImpossibleGeometryIsNoWindowAndNoFrame) {
  // Each frame is paired with the error expected from both app-state and app-screenshot; nullptr
  // means the window is accepted.
  const std::vector<std::pair<json, const char*>> windows = {
      {{0, 0, 1e-306, 1e-306}, "no_window"},  // the canvas scale would be infinite
      {{0, 0, 0, 600}, "no_window"},
      {{0, 0, 1e308, 1e308}, "no_window"},
      {{1e308, 0, 800, 600}, "no_window"},
      {{-50, 20, 800, 600}, nullptr},
  };
  for (const auto& [frame, refused] : windows) {
    // Three children: "far" lies beyond any screen, "wide" has a negative width, and "near" sits
    // at the window's origin.
    json world = json::parse(R"({"apps": [{"pid": 10, "name": "Odd", "windows": [{"title": "W", "children": [
        {"role": "AXButton", "title": "far", "frame": [1e308, 0, 10, 10]},
        {"role": "AXButton", "title": "wide", "frame": [0, 0, -1e300, 10]},
        {"role": "AXButton", "title": "near", "frame": [-50, 20, 80, 40]}]}]}], "frontmost": 10})");
    world["apps"][0]["windows"][0]["frame"] = frame;
    // The control channel stays closed, since this test only reads replies.
    HelperProcess helper(HelperProcess::Options{world, false, {}, {}});
    // All three requests go out before any reply is read, so the ping reply coming third shows
    // that each request got exactly one line.
    helper.send(R"({"cmd":"app-state","pid":10})");
    helper.send(R"({"cmd":"app-screenshot","pid":10})");
    helper.send(R"({"cmd":"ping"})");
    auto state = helper.readJson();
    auto screenshot = helper.readJson();
    auto ping = helper.readJson();
    ASSERT_TRUE(state && screenshot && ping) << frame;
    EXPECT_EQ((*ping)["platform"], "macos") << "a later reply answers an earlier request";
    if (refused) {
      EXPECT_EQ(*state, (json{{"ok", false}, {"error", refused}})) << frame;
      EXPECT_EQ(*screenshot, (json{{"ok", false}, {"error", refused}})) << frame;
      continue;
    }
    ASSERT_EQ((*state)["ok"], true) << *state;
    EXPECT_EQ((*screenshot)["ok"], true);
    std::map<std::string, json> frames;
    // value() yields null for an element that has no "frame" member.
    for (const auto& element : (*state)["elements"]) frames[element["title"]] = element.value("frame", json());
    EXPECT_TRUE(frames.at("far").is_null()) << frames.at("far");
    EXPECT_TRUE(frames.at("wide").is_null()) << frames.at("wide");
    // "near" starts exactly at the window's origin, so it maps to canvas (0, 0). Its 80 by 40 size
    // is scaled by about 4/3, giving 107 by 53.
    EXPECT_EQ(frames.at("near"), (json{{"x", 0}, {"y", 0}, {"width", 107}, {"height", 53}}));
  }
}

}  // namespace
}  // namespace orvik
