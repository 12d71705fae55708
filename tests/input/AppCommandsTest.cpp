#include <gtest/gtest.h>

#include "PointerWorld.h"
#include "helper/input/AppCommands.h"
#include "helper/protocol/Commands.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using support::Json;

class AppCommandsTest : public testing::SimDesktopTest {
 protected:
  void SetUp() override {
    SimDesktopTest::SetUp();
    load(kPointerWorld);
  }
  Json run(const Json& request) { return Commands::handle(SimDesktopTest::state, request.dump()); }
  Json run(const char* line) { return Commands::handle(SimDesktopTest::state, line); }
  std::string error(const Json& request) { return run(request).value("error", "none"); }
  Json state() { return run(R"({"cmd": "app-state", "pid": 7})"); }
  static Json with(Json base, const Json& more) {
    base.update(more);
    return base;
  }
};

TEST_F(AppCommandsTest, FieldRefusals) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {R"({"cmd": "app-click", "x": 1, "y": 1})", "bad_request"},
      {R"({"cmd": "app-click", "pid": 0, "x": 1, "y": 1})", "bad_request"},
      {R"({"cmd": "app-click", "pid": 7.5, "x": 1, "y": 1})", "bad_request"},
      {R"({"cmd": "app-click", "pid": 7, "x": 1, "y": 1, "clicks": 4})", "bad_request"},
      {R"({"cmd": "app-click", "pid": 7, "x": 1, "y": 1, "button": "side"})", "bad_request"},
      {R"({"cmd": "app-click", "pid": 7, "x": true, "y": 1})", "bad_request"},
      {R"({"cmd": "app-click", "pid": 7, "x": 1280, "y": 1})", "bad_request"},
      {R"({"cmd": "app-click", "pid": 7, "element": 1, "snapshot": "", "x": 1})", "bad_request"},
      {R"({"cmd": "app-click", "pid": 7, "window": "70", "x": 1, "y": 1})", "bad_request"},
      // The bundle guard runs before the command's own fields.
      {R"({"cmd": "app-click", "pid": 7, "expected_bundle_id": "com.example.other", "x": -1})", "app_changed"},
      {R"({"cmd": "app-click", "pid": 9, "expected_bundle_id": "com.example.editor", "x": 1, "y": 1})", "app_not_running"},
      {R"({"cmd": "app-scroll", "pid": 7, "direction": "down", "amount": 51, "x": 1, "y": 1})", "bad_request"},
      {R"({"cmd": "app-scroll", "pid": 7, "direction": "sideways", "x": 1, "y": 1})", "bad_request"},
      {R"({"cmd": "app-scroll", "pid": 7, "x": 1, "y": 1})", "bad_request"},
      {R"({"cmd": "app-drag", "pid": 7, "from": [1, 1], "to": {"x": 1, "y": 1}})", "bad_request"},
      {R"({"cmd": "app-key", "pid": 7, "key": "hyper+a"})", "unknown_key"},
      {R"({"cmd": "app-key", "pid": 7, "key": ""})", "bad_request"},
      {R"({"cmd": "app-set-value", "pid": 7, "snapshot": "abc", "element": 1, "value": true})", "bad_request"},
      {R"({"cmd": "app-set-value", "pid": 7, "snapshot": "abc", "element": -1, "value": 1})", "bad_request"},
      {R"({"cmd": "app-set-value", "pid": 7, "snapshot": "abc", "element": 1, "value": 1})", "snapshot_expired"},
      {R"({"cmd": "app-action", "pid": 7, "snapshot": "abc", "element": 1})", "bad_request"},
      {R"({"cmd": "app-state", "pid": 7, "menus": 1})", "bad_request"},
      {R"({"cmd": "app-state", "pid": 7, "window": 4294967366})", "window_not_found"},
      {R"({"cmd": "app-resolve"})", "bad_request"},
      {R"({"cmd": "app-resolve", "name": "Editor", "launch": 1})", "bad_request"},
      {R"({"cmd": "app-resolve", "name": ""})", "bad_request"},
      {R"({"cmd": "app-wait", "ms": 3001})", "bad_request"},
      {R"({"cmd": "app-wait", "ms": 0})", "bad_request"},
      {R"({"cmd": "app-wait", "ms": "100"})", "bad_request"},
      {R"({"cmd": "app-screenshot"})", "bad_request"},
      {R"({"cmd": "app-screenshot", "pid": 7, "window": 4294967366})", "window_not_found"},
      {R"({"cmd": "App-List"})", "unknown_command"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.line), (Json{{"ok", false}, {"error", c.error}})) << c.line;
}

TEST_F(AppCommandsTest, WaitAnswersAfterItsDelayWasTaken) {
  EXPECT_EQ(run(R"({"cmd": "app-wait", "ms": 3000.0})"), (Json{{"ok", true}}));
  EXPECT_EQ(AppCommands::wait(R"({"cmd": "app-wait", "ms": 1500})"), 1.5);
  EXPECT_EQ(AppCommands::wait(R"({"cmd": "app-wait", "ms": 3001})"), std::nullopt);
  EXPECT_EQ(AppCommands::wait(R"({"cmd": "app-list", "ms": 100})"), std::nullopt);
}

TEST_F(AppCommandsTest, CommandsReachTheirHandlers) {
  EXPECT_EQ(run(R"({"cmd": "app-list"})")["apps"].size(), 2u);
  EXPECT_EQ(run(R"({"cmd": "app-resolve", "name": "editor", "bundle_id": "COM.EXAMPLE.EDITOR"})")["app"]["pid"], 7);
  Json snapshot = state();
  ASSERT_EQ(snapshot["ok"], true);
  EXPECT_EQ(run(Json{{"cmd", "app-click"}, {"pid", 7}, {"expected_bundle_id", "com.example.editor"},
                     {"snapshot", snapshot["snapshot"]}, {"element", 1}})["via"], "ax_press");
  EXPECT_EQ(run(R"({"cmd": "app-move", "pid": 7, "x": 10, "y": 10})")["via"], "events");
  EXPECT_EQ(run(R"({"cmd": "app-drag", "pid": 7, "from": {"x": 1, "y": 1}, "to": {"x": 5, "y": 5}, "button": "middle"})")["via"],
            "events");
  EXPECT_EQ(run(R"({"cmd": "app-key", "pid": 7, "key": "cmd+s"})")["via"], "events");
  EXPECT_EQ(events().back()["fields"]["9"], 1);
  world().clearLog();
  // Without "amount" a scroll is 3 units: 9 lines.
  EXPECT_EQ(run(R"({"cmd": "app-scroll", "pid": 7, "direction": "down", "x": 500, "y": 150})")["via"], "events");
  EXPECT_EQ(events().at(0)["fields"]["11"], -9);
}

TEST_F(AppCommandsTest, TypeAndSetValueFields) {
  Json snapshot = state();
  int64_t slider = -1, title = -1;
  for (const auto& e : snapshot["elements"]) {
    if (e["role"] == "AXSlider") slider = e["id"];
    if (e.value("value", Json()) == "Draft") title = e["id"];
  }
  world().setFocusedElement(7, node("field"));
  // "x" and "y" alone do not aim typing: the focused field gets the text.
  EXPECT_EQ(run(R"({"cmd": "app-type", "pid": 7, "text": "!", "x": 5000, "y": 1})"), (Json{{"ok", true}, {"via", "ax"}}));
  EXPECT_EQ(run(Json{{"cmd", "app-type"}, {"pid", 7}, {"text", std::string(20001, 'a')}})["error"], "bad_request");
  EXPECT_EQ(run(Json{{"cmd", "app-type"}, {"pid", 7}, {"text", std::string(20000, 'a')}})["ok"], true);
  Json base{{"cmd", "app-set-value"}, {"pid", 7}, {"snapshot", snapshot["snapshot"]}};
  EXPECT_EQ(run(with(base, {{"element", slider}, {"value", 0.3}}))["via"], "ax");
  EXPECT_EQ(run(with(base, {{"element", title}, {"value", 3}}))["via"], "ax");
  EXPECT_EQ(world().log("event").size(), 0u);
  platform::AXValue stored;
  world().withNode(node("title"), [&](sim::Node& n) { stored = n.attributes["AXValue"]; });
  EXPECT_TRUE(stored.is<double>());
  EXPECT_EQ(run(with(base, {{"element", title}, {"value", "3"}}))["via"], "ax");
  world().withNode(node("title"), [&](sim::Node& n) { stored = n.attributes["AXValue"]; });
  EXPECT_EQ(stored, platform::AXValue("3"));
  EXPECT_EQ(run(with(base, {{"element", title}, {"value", ""}}))["via"], "ax");
  EXPECT_EQ(run(with(base, {{"element", slider}, {"action", "AXIncrement"}, {"cmd", "app-action"}}))["via"], "ax");
}

}  // namespace
}  // namespace orvik
