#include <gtest/gtest.h>

#include "PointerWorld.h"
#include "helper/apps/AppSnapshots.h"
#include "helper/apps/AppState.h"
#include "helper/input/AppInput.h"
#include "helper/input/AppPointer.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using support::Json;

class AppPointerTest : public testing::SimDesktopTest {
 protected:
  void SetUp() override {
    SimDesktopTest::SetUp();
    load(kPointerWorld);
    Json state = AppState::read(7, std::nullopt, false);
    snapshot = state["snapshot"];
    for (const auto& record : state["elements"]) {
      platform::AXElement handle = AppSnapshots::element(7, snapshot, record["id"]);
      for (const auto& name : {"ok", "share", "plain", "cell", "field", "wrap", "label", "outer", "broken", "far",
                               "frameless", "fits", "fitcontent", "paged", "pagedcontent", "barred", "doc", "para"}) {
        if (handle == element(name)) ids[name] = record["id"];
      }
    }
  }
  Aim at(const std::string& name) { return Aim::element(snapshot, ids.at(name)); }
  int performs(const std::string& name, const std::string& action) {
    int count = 0;
    world().withNode(node(name), [&](sim::Node& n) { count = n.performCount[action]; });
    return count;
  }
  std::vector<std::pair<int, int>> typesAndClickStates() {
    std::vector<std::pair<int, int>> seen;
    for (const auto& e : events()) seen.emplace_back(e["type"], e["fields"].value("1", -1));
    return seen;
  }
  platform::AXValue attribute(const std::string& name, const std::string& attribute) {
    platform::AXValue value;
    world().withNode(node(name), [&](sim::Node& n) { value = n.attributes[attribute]; });
    return value;
  }
  void failCreation(const char* kind, int nth) {
    std::lock_guard lock(world().mutex());
    world().extra("event_failures")[kind] = Json::array({nth});
  }

  std::string snapshot;
  std::map<std::string, int64_t> ids;
};

TEST_F(AppPointerTest, SingleClicksGoThroughAccessibility) {
  struct Case {
    const char* aimed;
    MouseButton button;
    const char* via;
    const char* acted;  // the element remembered and acted on
  } cases[] = {
      {"ok", MouseButton::Left, "ax_press", "ok"},
      {"label", MouseButton::Left, "ax_press", "wrap"},  // the enclosing button is pressed
      {"field", MouseButton::Left, "ax_focus", "field"},  // focused, its pressable container untouched
      {"share", MouseButton::Right, "ax_menu", "share"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppInput::click(state.clicks, 7, std::nullopt, at(c.aimed), c.button, 1), (Json{{"ok", true}, {"via", c.via}})) << c.aimed;
    EXPECT_EQ(state.clicks.selected(7), element(c.acted)) << c.aimed;
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(performs("cell", "AXPress"), 0);
  EXPECT_EQ(performs("ok", "AXPress"), 1);
  EXPECT_EQ(attribute("field", "AXFocused"), platform::AXValue(true));
}

TEST_F(AppPointerTest, APointClickHitsTheElementUnderIt) {
  EXPECT_EQ(AppInput::click(state.clicks, 7, std::nullopt, Aim::point(20, 20), MouseButton::Left, 1)["via"], "ax_press");
  EXPECT_EQ(performs("ok", "AXPress"), 1);
}

TEST_F(AppPointerTest, MultipleClicksPostEventsWithRisingClickStates) {
  EXPECT_EQ(AppInput::click(state.clicks, 7, std::nullopt, at("ok"), MouseButton::Left, 2)["via"], "events");
  EXPECT_EQ(typesAndClickStates(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
  for (const auto& e : events()) {
    EXPECT_EQ(e["pid"], 7);
    EXPECT_EQ(e["x"], 150.0);
    EXPECT_EQ(e["y"], 75.0);
    EXPECT_EQ(e["fields"]["3"], 0);
    EXPECT_EQ(e["fields"]["91"], 70);
    EXPECT_EQ(e["fields"]["92"], 70);
    EXPECT_EQ(e["source"], -1);
  }
  EXPECT_EQ(performs("ok", "AXPress"), 0);
  EXPECT_EQ(state.clicks.selected(7), element("ok"));
}

TEST_F(AppPointerTest, ClicksFallBackToEventsWhenAccessibilityCannot) {
  struct Case {
    Aim aim;
    MouseButton button;
    int64_t clicks;
    std::vector<std::pair<int, int>> expected;
  } cases[] = {
      {at("plain"), MouseButton::Right, 1, {{3, 1}, {4, 1}}},  // no "AXShowMenu"
      {at("ok"), MouseButton::Middle, 1, {{25, 1}, {26, 1}}},
      {at("broken"), MouseButton::Left, 1, {{1, 1}, {2, 1}}},
      {at("plain"), MouseButton::Left, 3, {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {1, 3}, {2, 3}}},
  };
  for (const auto& c : cases) {
    world().clearLog();
    EXPECT_EQ(AppInput::click(state.clicks, 7, std::nullopt, c.aim, c.button, c.clicks)["via"], "events");
    EXPECT_EQ(typesAndClickStates(), c.expected);
  }
  // A failed press stops the search: the pressable container is left alone.
  EXPECT_EQ(performs("broken", "AXPress"), 1);
  EXPECT_EQ(performs("outer", "AXPress"), 0);
  EXPECT_EQ(events().front()["fields"]["3"], 0);
}

TEST_F(AppPointerTest, AnOverlayOfAnotherProcessIsClickedThroughEvents) {
  world().setFrontmost(8);
  EXPECT_EQ(AppInput::click(state.clicks, 7, std::nullopt, Aim::point(20, 20), MouseButton::Left, 1)["via"], "events");
  EXPECT_EQ(typesAndClickStates(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
  EXPECT_EQ(events()[0]["pid"], 7);
  EXPECT_EQ(performs("ok", "AXPress"), 0);
  EXPECT_EQ(state.clicks.selected(7), std::nullopt);
}

TEST_F(AppPointerTest, ClickRefusals) {
  EXPECT_EQ(refusalOf([&] { AppInput::click(state.clicks, 7, 71, Aim::point(500, 10), MouseButton::Left, 1); }), "outside_window");
  EXPECT_EQ(refusalOf([&] { AppInput::click(state.clicks, 7, std::nullopt, at("far"), MouseButton::Left, 1); }), "element_offscreen");
  EXPECT_EQ(refusalOf([&] { AppInput::click(state.clicks, 7, std::nullopt, at("frameless"), MouseButton::Left, 1); }),
            "element_offscreen");
  EXPECT_EQ(refusalOf([&] { AppInput::click(state.clicks, 7, std::nullopt, Aim::element(snapshot, 999), MouseButton::Left, 1); }),
            "element_not_found");
  EXPECT_EQ(refusalOf([&] { AppInput::click(state.clicks, 7, std::nullopt, Aim::element("00000000", 1), MouseButton::Left, 1); }),
            "snapshot_expired");
  EXPECT_EQ(refusalOf([&] { AppInput::click(state.clicks, 9, std::nullopt, Aim::point(1, 1), MouseButton::Left, 1); }), "app_not_running");
  EXPECT_TRUE(events().empty());
}

TEST_F(AppPointerTest, AMouseEventThatCannotBeCreatedIsSkipped) {
  failCreation("mouse", 2);
  EXPECT_EQ(AppInput::click(state.clicks, 7, std::nullopt, at("ok"), MouseButton::Left, 2)["via"], "events");
  EXPECT_EQ(typesAndClickStates(), (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 2}}));
}

TEST_F(AppPointerTest, DragPostsTwelveEvenSteps) {
  EXPECT_EQ(AppPointer::drag(7, std::nullopt, Aim::point(100, 100), Aim::point(100, 220), MouseButton::Left),
            (Json{{"ok", true}, {"via", "events"}}));
  auto posted = events();
  ASSERT_EQ(posted.size(), 14u);
  EXPECT_EQ(posted.front()["type"], 1);
  EXPECT_EQ(posted.front()["y"], 150.0);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(posted[i]["type"], 6);
    EXPECT_DOUBLE_EQ(posted[i]["y"].get<double>(), 150.0 + 10 * i);
    EXPECT_EQ(posted[i]["x"], 200.0);
  }
  EXPECT_EQ(posted.back()["type"], 2);
  EXPECT_EQ(posted.back()["y"], 270.0);
  for (const auto& e : posted) EXPECT_EQ(e["fields"]["1"], 1);

  world().clearLog();
  AppPointer::drag(7, std::nullopt, Aim::point(0, 0), Aim::point(10, 0), MouseButton::Right);
  EXPECT_EQ(events()[0]["type"], 3);
  EXPECT_EQ(events()[1]["type"], 7);
  EXPECT_EQ(events()[13]["type"], 4);
  EXPECT_EQ(events()[13]["fields"]["3"], 1);
  EXPECT_EQ(refusalOf([&] { AppPointer::drag(7, 71, Aim::point(0, 0), Aim::point(900, 0), MouseButton::Left); }),
            "outside_window");
}

TEST_F(AppPointerTest, MoveIsOneMovedEvent) {
  AppPointer::move(7, std::nullopt, at("plain"));
  auto posted = events();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["type"], 5);
  EXPECT_EQ(posted[0]["x"], 340.0);
  EXPECT_EQ(posted[0]["fields"]["1"], 0);
  EXPECT_EQ(posted[0]["fields"]["3"], 0);
}

TEST_F(AppPointerTest, ScrollingUsesTheScrollAreaFirst) {
  // Content that fits: nothing to move, yet done.
  EXPECT_EQ(AppPointer::scroll(7, std::nullopt, at("fitcontent"), ScrollDirection::Down, 3)["via"], "ax");
  // Only page actions (the bar is not settable): ⌈25 / 10⌉ pages, aimed at
  // a point over the content.
  EXPECT_EQ(AppPointer::scroll(7, std::nullopt, Aim::point(100, 400), ScrollDirection::Down, 25)["via"], "ax");
  EXPECT_EQ(performs("paged", "AXScrollDownByPage"), 3);
  // A settable bar moves a tenth of the view per unit: 5 × 30 / 1000.
  EXPECT_EQ(AppPointer::scroll(7, std::nullopt, at("para"), ScrollDirection::Down, 5)["via"], "ax");
  EXPECT_NEAR(*attribute("vbar", "AXValue").get<double>(), 0.65, 1e-9);
  EXPECT_NEAR(attribute("doc", "AXPosition").get<platform::Point>()->y, 400 - 0.65 * 1000, 1e-6);
  AppPointer::scroll(7, std::nullopt, at("para"), ScrollDirection::Up, 50);
  EXPECT_EQ(*attribute("vbar", "AXValue").get<double>(), 0.0);
  EXPECT_TRUE(events().empty());
  // Content reaching below the window has its centre off screen.
  EXPECT_EQ(refusalOf([&] { AppPointer::scroll(7, std::nullopt, at("doc"), ScrollDirection::Down, 1); }),
            "element_offscreen");
}

TEST_F(AppPointerTest, ScrollingElsewherePostsOneWheelEvent) {
  struct Case {
    ScrollDirection direction;
    int64_t amount;
    int wheel1, wheel2;
  } cases[] = {
      {ScrollDirection::Down, 3, -9, 0},
      {ScrollDirection::Up, 1, 3, 0},
      {ScrollDirection::Left, 2, 0, 6},
      {ScrollDirection::Right, 50, 0, -150},
  };
  for (const auto& c : cases) {
    world().clearLog();
    EXPECT_EQ(AppPointer::scroll(7, std::nullopt, Aim::point(500, 150), c.direction, c.amount)["via"], "events");
    auto posted = events();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["type"], 22);
    EXPECT_EQ(posted[0]["scroll_unit"], 1);
    EXPECT_EQ(posted[0]["wheel_count"], 2);
    EXPECT_EQ(posted[0]["fields"]["11"], c.wheel1);
    EXPECT_EQ(posted[0]["fields"]["12"], c.wheel2);
    EXPECT_EQ(posted[0]["x"], 600.0);
    EXPECT_EQ(posted[0]["y"], 200.0);
    EXPECT_EQ(posted[0]["fields"]["91"], 70);
    EXPECT_EQ(posted[0]["pid"], 7);
  }
  // A paged area scrolled sideways has no page action for it: a wheel event.
  world().clearLog();
  EXPECT_EQ(AppPointer::scroll(7, std::nullopt, Aim::point(100, 400), ScrollDirection::Left, 1)["via"], "events");
  failCreation("scroll", 6);
  EXPECT_EQ(refusalOf([&] { AppPointer::scroll(7, std::nullopt, Aim::point(500, 150), ScrollDirection::Down, 3); }),
            "input_failed");
}

}  // namespace
}  // namespace orvik
