/*
 * Tests FocusWatch in-process against a simulated desktop with three apps. Notes (101) is
 * frontmost, Browser (102) has no bundle id, and app 103 cannot create an observer. The watch
 * sends each line to a callback that stores it in lines_. written() first drains the main queue,
 * so handlers queued by world changes have run, and then takes and clears the stored lines. Each
 * test changes the world and compares written() after each step. TearDown destroys the watch and
 * then drains the main queue.
 */
#include "helper/focus/FocusWatch.h"

#include <gtest/gtest.h>

#include "testlib/DrainMain.h"
#include "testlib/RefusalOf.h"

#include "platform/sim/core/Desktop.h"
#include "platform/sim/core/WorldJson.h"
#include "support/Queue.h"

namespace orvik {
namespace {

using support::Json;

using test::drainMain;

class FocusWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = sim::Desktop::install();
    desktop_->load(Json::parse(R"({
      "apps": [
        {"pid": 101, "name": "Notes", "bundle_id": "com.example.notes",
         "windows": [{"name": "w1", "title": "One"}, {"name": "w2", "title": "Two"}]},
        {"pid": 102, "name": "Browser", "windows": [{"name": "b1", "title": "Page"}]},
        {"pid": 103, "bundle_id": "com.example.mute", "observer_create_fails": true, "windows": [{"name": "m1", "title": "M"}]}
      ],
      "frontmost": 101})"));
    watch_ = std::make_unique<FocusWatch>([this](const Json& line) { lines_.push_back(line); });
  }
  void TearDown() override {
    watch_.reset();
    drainMain();
  }

  sim::World& world() { return desktop_->world(); }
  sim::NodeId node(const char* name) { return *world().nodeNamed(name); }
  // std::exchange empties lines_, so each call returns only the lines written since the previous
  // call.
  std::vector<Json> written() {
    drainMain();
    return std::exchange(lines_, {});
  }

  std::shared_ptr<sim::Desktop> desktop_;
  std::unique_ptr<FocusWatch> watch_;
  std::vector<Json> lines_;
};

TEST_F(FocusWatchTest, TurningOnFollowsTheFrontmostApplicationSilently) {
  // Turning on twice answers ok both times, writes no line and follows the frontmost pid, 101.
  EXPECT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  EXPECT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  EXPECT_EQ(written(), std::vector<Json>{});
  EXPECT_EQ(watch_->followed(), 101);
  // Both observed elements answer within a quarter second.
  auto window = node("w1");
  // The world's mutex is held while its node fields are read.
  std::lock_guard lock(world().mutex());
  EXPECT_EQ(world().findNode(world().findApp(101)->root)->messagingTimeout, 0.25f);
  EXPECT_EQ(world().findNode(window)->messagingTimeout, 0.25f);
}

TEST_F(FocusWatchTest, TitleChangesOfTheWatchedWindowOnly) {
  ASSERT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  struct Step {
    const char* window;
    const char* title;
    std::vector<Json> lines;
  };
  // Repeating the same title, changing a background window and clearing the title a second time
  // produce nothing. An empty title gives a line with no title key.
  const std::vector<Step> steps{
      {"w1", "Tab two", {{{"event", "focus.title"}, {"pid", 101}, {"title", "Tab two"}}}},
      {"w1", "Tab two", {}},
      {"w2", "Background", {}},
      {"w1", "", {{{"event", "focus.title"}, {"pid", 101}}}},
      {"w1", "", {}},
      {"w1", "Back", {{{"event", "focus.title"}, {"pid", 101}, {"title", "Back"}}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.window) + " → \"" + step.title + "\"");
    world().setTitle(node(step.window), step.title);
    EXPECT_EQ(written(), step.lines);
  }
}

TEST_F(FocusWatchTest, AnotherApplicationComesToTheFront) {
  ASSERT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  // Browser has no bundle_id, so its focus.app line has no such key.
  world().activate(102);
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.app"}, {"app", "Browser"}, {"pid", 102}}}));
  // The new application's window is watched without a "focus.window" line.
  world().setTitle(node("w1"), "Old app");
  world().setTitle(node("b1"), "Other page");
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.title"}, {"pid", 102}, {"title", "Other page"}}}));

  world().activate(101);
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.app"}, {"app", "Notes"}, {"pid", 101}, {"bundle_id", "com.example.notes"}}}));
  world().setTitle(node("w1"), "Again");
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.title"}, {"pid", 101}, {"title", "Again"}}}));
}

TEST_F(FocusWatchTest, ANewFocusedWindowIsReportedAndWatched) {
  ASSERT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  // addWindowJson returns the new window's id. Focusing that window reports it and moves the title
  // watch onto it.
  auto third = sim::addWindowJson(world(), 101, Json::parse(R"({"title": "Three"})"));
  world().focusWindow(third);
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.window"}, {"pid", 101}, {"title", "Three"}}}));
  world().setTitle(node("w1"), "No longer watched");
  world().setTitle(third, "Three b");
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.title"}, {"pid", 101}, {"title", "Three b"}}}));

  auto untitled = sim::addWindowJson(world(), 101, Json::parse(R"({"title": ""})"));
  world().focusWindow(untitled);
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.window"}, {"pid", 101}}}));

  // The followed window said again is no change; going back to one is.
  world().focusWindow(untitled);
  EXPECT_EQ(written(), std::vector<Json>{});
  world().focusWindow(third);
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.window"}, {"pid", 101}, {"title", "Three b"}}}));
}

TEST_F(FocusWatchTest, AnApplicationWithoutObserverIsSilentUntilTheNextSwitch) {
  ASSERT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  // App 103 has no name, and the expected app field is its bundle id. Its observer cannot be
  // created, so its title changes go unreported, yet the next activation is still seen.
  world().activate(103);
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.app"}, {"app", "com.example.mute"}, {"pid", 103},
                                           {"bundle_id", "com.example.mute"}}}));
  world().setTitle(node("m1"), "Changed");
  EXPECT_EQ(written(), std::vector<Json>{});
  world().activate(102);
  EXPECT_EQ(written().size(), 1u);
  world().setTitle(node("b1"), "Seen");
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.title"}, {"pid", 102}, {"title", "Seen"}}}));
}

TEST_F(FocusWatchTest, OffStopsEverythingAndOnStartsFromTheThenFrontmost) {
  ASSERT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  EXPECT_EQ(watch_->turn(false), (Json{{"ok", true}}));
  EXPECT_EQ(watch_->turn(false), (Json{{"ok", true}}));
  // A registration count of zero means turning off removed every registration the watch had made
  // in the world.
  EXPECT_EQ(world().registrationCount(), 0u);
  world().activate(102);
  world().setTitle(node("w1"), "x");
  world().setTitle(node("b1"), "y");
  EXPECT_EQ(written(), std::vector<Json>{});

  // Turning on again silently follows 102, the frontmost application at that moment.
  ASSERT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  EXPECT_EQ(watch_->followed(), 102);
  world().setTitle(node("b1"), "z");
  EXPECT_EQ(written(), (std::vector<Json>{{{"event", "focus.title"}, {"pid", 102}, {"title", "z"}}}));
}

TEST_F(FocusWatchTest, AnActivationQueuedBeforeTurningOffIsNotReported) {
  // The activation is handled only when written() drains the queue, which is after the watch was
  // turned off and on again. That stale activation must write nothing.
  ASSERT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  world().activate(102);  // queued on the main queue, not yet handled
  ASSERT_EQ(watch_->turn(false), (Json{{"ok", true}}));
  ASSERT_EQ(watch_->turn(true), (Json{{"ok", true}}));
  EXPECT_EQ(written(), std::vector<Json>{});
}

TEST_F(FocusWatchTest, RefusedWithoutAccessibilityTrust) {
  world().withPermissions([](sim::Permissions& p) { p.accessibility = false; });
  // refusalOf yields the refusal code raised by turn(true). The watch must stay off afterwards.
  EXPECT_EQ(testing::refusalOf([&] { watch_->turn(true); }), "accessibility_denied");
  EXPECT_FALSE(watch_->isOn());
  world().activate(102);
  EXPECT_EQ(written(), std::vector<Json>{});
}

}  // namespace
}  // namespace orvik
