// Focus event lines through the built binary, with the simulated desktop
// changed over the control channel.
#include <gtest/gtest.h>

#include "testlib/HelperProcess.h"

namespace orvik {
namespace {

using Json = nlohmann::json;
using test::HelperProcess;

TEST(FocusBlackBox, SwitchWindowAndTitleLines) {
  // Two applications, with Notes frontmost when the helper starts.
  HelperProcess helper(Json::parse(R"({
    "apps": [
      {"pid": 101, "name": "Notes", "bundle_id": "com.example.notes", "windows": [{"name": "w1", "title": "One"}]},
      {"pid": 102, "name": "Browser", "bundle_id": "com.example.browser", "windows": [{"name": "b1", "title": "Page"}]}
    ],
    "frontmost": 101})"));
  // No event lines are written until watching is turned on.
  ASSERT_EQ(helper.request({{"cmd", "watch-focus"}, {"on", true}}), (Json{{"ok", true}}));
  // A reply behind a change means the main thread has handled it (and
  // started following what it reported).
  auto settle = [&] { ASSERT_EQ(helper.request({{"cmd", "ping"}}).value("ok", false), true); };

  // control changes the simulated desktop. The switch must produce exactly this focus.app line,
  // bundle_id included.
  helper.control({{"cmd", "activate"}, {"pid", 102}});
  EXPECT_EQ(helper.nextEvent(), (Json{{"event", "focus.app"}, {"app", "Browser"}, {"pid", 102}, {"bundle_id", "com.example.browser"}}));
  settle();

  // A new window in the followed application gives a focus.window line with its title.
  helper.control({{"cmd", "open-window"}, {"pid", 102}, {"window", {{"name", "b2"}, {"title", "Second"}}}});
  EXPECT_EQ(helper.nextEvent(), (Json{{"event", "focus.window"}, {"pid", 102}, {"title", "Second"}}));
  settle();

  // Each change is followed by one that must be reported, so a line the
  // first should not have written would show up in its place.
  struct Change {
    const char* window;
    const char* title;
    Json expected;  // null: nothing
  };
  // The cases are: the same title again, a change in a window that is not followed, an empty title
  // (a line with no title key) and a normalisation variant. A null entry means no line is
  // expected.
  const std::vector<Change> changes{
      {"b2", "Third", {{"event", "focus.title"}, {"pid", 102}, {"title", "Third"}}},
      {"b2", "Third", nullptr},
      {"b1", "Background tab", nullptr},
      {"b2", "", {{"event", "focus.title"}, {"pid", 102}}},
      {"b2", "", nullptr},
      {"b2", "Fourth", {{"event", "focus.title"}, {"pid", 102}, {"title", "Fourth"}}},
      // The same title in another normalisation form is no change.
      {"b2", "Caf\u00e9", {{"event", "focus.title"}, {"pid", 102}, {"title", "Caf\u00e9"}}},
      {"b2", "Cafe\u0301", nullptr},
      {"b2", "Fifth", {{"event", "focus.title"}, {"pid", 102}, {"title", "Fifth"}}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(std::string(change.window) + " \"" + change.title + "\"");
    helper.control({{"cmd", "set-title"}, {"window", change.window}, {"title", change.title}});
    if (!change.expected.is_null()) {
      EXPECT_EQ(helper.nextEvent(), change.expected);
    }
  }
  // After the last settle, no line may be left waiting.
  settle();
  EXPECT_TRUE(helper.takeEvents().empty());

  // Once off, neither an activation nor a title change may produce a line. Two pings go by before
  // this is checked.
  ASSERT_EQ(helper.request({{"cmd", "watch-focus"}, {"on", false}}), (Json{{"ok", true}}));
  helper.control({{"cmd", "activate"}, {"pid", 101}});
  helper.control({{"cmd", "set-title"}, {"window", "w1"}, {"title", "Quiet"}});
  settle();
  settle();
  EXPECT_TRUE(helper.takeEvents().empty());
  // The helper process must exit with status 0.
  EXPECT_EQ(helper.finish(), 0);
}

TEST(FocusBlackBox, PrivateBrowserWindowsLeaveTheirTitlesOut) {
  // pid 20 carries the com.google.Chrome bundle id, and its private windows are the ones whose
  // titles are left out.
  HelperProcess helper(Json::parse(R"({
    "apps": [
      {"pid": 101, "name": "Notes", "bundle_id": "com.example.notes", "windows": [{"name": "w1", "title": "One"}]},
      {"pid": 20, "name": "Chrome", "bundle_id": "com.google.Chrome", "windows": [{"name": "c1", "title": "News"}]}
    ],
    "frontmost": 101})"));
  ASSERT_EQ(helper.request({{"cmd", "watch-focus"}, {"on", true}}), (Json{{"ok", true}}));
  helper.control({{"cmd", "activate"}, {"pid", 20}});
  EXPECT_EQ(helper.nextEvent()["event"], "focus.app");
  ASSERT_EQ(helper.request({{"cmd", "ping"}})["ok"], true);

  // The templates have no title key. Expected lines for private windows use them as they are, and
  // titled adds a title for the others.
  Json window = Json{{"event", "focus.window"}, {"pid", 20}};
  Json title = Json{{"event", "focus.title"}, {"pid", 20}};
  auto titled = [](Json line, const char* text) {
    line["title"] = text;
    return line;
  };
  // Incognito and InPrivate in a title each drop it. Renaming c2 to a plain "Statement" reports
  // that title. c3 is private only through a " Private " static-text child. c4 is an ordinary
  // window, so its title is reported.
  struct Step {
    Json command;
    Json expected;
  } steps[] = {
      {{{"cmd", "open-window"}, {"pid", 20}, {"window", {{"name", "c2"}, {"title", "Bank \u2014 Incognito"}}}}, window},
      {{{"cmd", "set-title"}, {"window", "c2"}, {"title", "Statement - InPrivate"}}, title},
      {{{"cmd", "set-title"}, {"window", "c2"}, {"title", "Statement"}}, titled(title, "Statement")},
      // Private by a label in the window rather than by its title.
      {{{"cmd", "open-window"}, {"pid", 20}, {"window", {{"name", "c3"}, {"title", "Shop"},
        {"children", {{{"role", "AXStaticText"}, {"value", " Private "}}}}}}}, window},
      {{{"cmd", "open-window"}, {"pid", 20}, {"window", {{"name", "c4"}, {"title", "Mail"}}}},
       titled(window, "Mail")},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command.dump());
    helper.control(step.command);
    EXPECT_EQ(helper.nextEvent(), step.expected);
  }
}

TEST(FocusBlackBox, RefusedWithoutAccessibility) {
  // With accessibility denied, turning on is refused with accessibility_denied, while turning off
  // still answers ok.
  HelperProcess helper(Json::parse(R"({"apps": [], "permissions": {"accessibility": false}})"));
  EXPECT_EQ(helper.request({{"cmd", "watch-focus"}, {"on", true}}), (Json{{"ok", false}, {"error", "accessibility_denied"}}));
  EXPECT_EQ(helper.request({{"cmd", "watch-focus"}, {"on", false}}), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace orvik
