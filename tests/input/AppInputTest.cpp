#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PointerWorld.h"
#include "helper/apps/AppSnapshots.h"
#include "helper/apps/AppState.h"
#include "helper/input/AppInput.h"
#include "platform/Events.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using support::Json;

class AppInputTest : public testing::SimDesktopTest {
 protected:
  void SetUp() override {
    SimDesktopTest::SetUp();
    load(kPointerWorld);
    Json state = AppState::read(7, std::nullopt, false);
    snapshot = state["snapshot"];
    for (int64_t id = 0; id < static_cast<int64_t>(state["elements"].size()); ++id) {
      handles.push_back(AppSnapshots::element(7, snapshot, id));
    }
  }
  // The snapshot aim of a named element.
  Aim at(const std::string& name) {
    auto found = std::find(handles.begin(), handles.end(), element(name));
    if (found == handles.end()) throw std::runtime_error(name + " is not listed");
    return Aim::element(snapshot, found - handles.begin());
  }
  platform::AXValue attribute(const std::string& name, const std::string& attribute) {
    platform::AXValue value;
    world().withNode(node(name), [&](sim::Node& n) { value = n.attributes[attribute]; });
    return value;
  }
  std::string snapshot;
  std::vector<platform::AXElement> handles;
};

TEST_F(AppInputTest, KeyPostsDownThenUpWithExactlyTheComboFlags) {
  world().setPhysicalFlags(platform::event_flag::kAlternate);  // held keys do not leak in
  EXPECT_EQ(AppInput::key(state.clicks, 7, KeyCombo{17, 0x120000}), (Json{{"ok", true}, {"via", "events"}}));
  auto posted = events();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0]["type"], 10);
  EXPECT_EQ(posted[1]["type"], 11);
  for (const auto& e : posted) {
    EXPECT_EQ(e["fields"]["9"], 17);
    EXPECT_EQ(e["flags"], 0x120000);
    EXPECT_EQ(e["pid"], 7);
    EXPECT_EQ(e["source"], -1);
  }
}

TEST_F(AppInputTest, AKeyUpThatCannotBeCreatedFailsAfterTheDown) {
  {
    std::lock_guard lock(world().mutex());
    world().extra("event_failures")["keyboard"] = Json::array({2});
  }
  EXPECT_EQ(refusalOf([&] { AppInput::key(state.clicks, 7, KeyCombo{36, 0}); }), "input_failed");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["type"], 10);
}

TEST_F(AppInputTest, TypingGoesToTheLastClickedFieldEvenAfterFocusMoved) {
  ASSERT_EQ(AppInput::click(state.clicks, 7, std::nullopt, at("field"), MouseButton::Left, 1)["via"], "ax_focus");
  world().setFocusedElement(7, node("title"));
  EXPECT_EQ(AppInput::type(state.clicks, 7, "def", std::nullopt), (Json{{"ok", true}, {"via", "ax"}}));
  EXPECT_EQ(attribute("field", "AXValue"), platform::AXValue("abcdef"));
  EXPECT_EQ(attribute("title", "AXValue"), platform::AXValue("Draft"));
}

TEST_F(AppInputTest, TypingTargets) {
  // Nothing clicked: the focused element; a point aim changes nothing.
  world().setFocusedElement(7, node("field"));
  EXPECT_EQ(AppInput::type(state.clicks, 7, "!", Aim::point(1, 1))["via"], "ax");
  EXPECT_EQ(attribute("field", "AXValue"), platform::AXValue("abc!"));
  // An element aim wins over both; a field that takes no text says so.
  EXPECT_EQ(refusalOf([&] { AppInput::type(state.clicks, 7, "x", at("title")); }), "not_insertable");
  // A remembered click on an element that is gone falls back to focus.
  state.clicks.remember(7, element("plain"));
  world().destroy(node("plain"));
  EXPECT_EQ(AppInput::type(state.clicks, 7, "?", std::nullopt)["via"], "ax");
  EXPECT_EQ(attribute("field", "AXValue"), platform::AXValue("abc!?"));
  world().setFocusedElement(7, 0);
  state.clicks = ClickMemory();
  EXPECT_EQ(refusalOf([&] { AppInput::type(state.clicks, 7, "x", std::nullopt); }), "no_focused_field");
  EXPECT_EQ(refusalOf([&] { AppInput::type(state.clicks, 7, "x", at("secret")); }), "secure_field");
  world().setFocusedElement(7, node("secret"));
  EXPECT_EQ(refusalOf([&] { AppInput::type(state.clicks, 7, "x", std::nullopt); }), "secure_field");
}

TEST_F(AppInputTest, TypingRightAfterOurKeysWaitsForTheFocusToSettle) {
  world().setFocusedElement(7, 0);
  ASSERT_EQ(AppInput::key(state.clicks, 7, KeyCombo{17, 0})["ok"], true);
  EXPECT_EQ(refusalOf([&] { AppInput::type(state.clicks, 7, "x", std::nullopt); }), "no_focused_field")
      << "a focus that never comes";
  // The activation our key caused shows its focus a little later.
  ASSERT_EQ(AppInput::key(state.clicks, 7, KeyCombo{17, 0})["ok"], true);
  std::thread settle([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    world().setFocusedElement(7, node("field"));
  });
  auto typed = AppInput::type(state.clicks, 7, "!", std::nullopt);
  settle.join();
  EXPECT_EQ(typed, (Json{{"ok", true}, {"via", "ax"}}));
  EXPECT_EQ(attribute("field", "AXValue"), platform::AXValue("abc!"));
}

TEST_F(AppInputTest, SetValueIsConfirmedByReadingItBack) {
  EXPECT_EQ(AppInput::setValue(7, at("slider"), 0.25), (Json{{"ok", true}, {"via", "ax"}}));
  // The application clamps to 0.4: refused, and the clamped value stays.
  EXPECT_EQ(refusalOf([&] { AppInput::setValue(7, at("slider"), 0.5); }), "not_confirmed");
  EXPECT_EQ(attribute("slider", "AXValue"), platform::AXValue(0.4));
  EXPECT_EQ(AppInput::setValue(7, at("title"), std::string("Final"))["via"], "ax");
  EXPECT_EQ(attribute("title", "AXValue"), platform::AXValue("Final"));
  EXPECT_EQ(refusalOf([&] { AppInput::setValue(7, at("stubborn"), std::string("new")); }), "not_confirmed");
  // A number set on a text field reads back as a number it equals.
  EXPECT_EQ(AppInput::setValue(7, at("title"), 3.0)["via"], "ax");
  EXPECT_EQ(refusalOf([&] { AppInput::setValue(7, at("ok"), 1.0); }), "not_settable");
  EXPECT_EQ(refusalOf([&] { AppInput::setValue(7, at("secret"), std::string("pw")); }), "secure_field");
  EXPECT_EQ(refusalOf([&] { AppInput::setValue(7, Aim::point(1, 1), 1.0); }), "bad_request");
  world().withNode(node("title"), [](sim::Node& n) { n.attributeErrors["set:AXValue"] = -25200; });
  EXPECT_EQ(refusalOf([&] { AppInput::setValue(7, at("title"), std::string("x")); }), "not_settable");
}

TEST_F(AppInputTest, ActionsArePerformedWhenOffered) {
  EXPECT_EQ(AppInput::action(state.clicks, 7, at("slider"), "AXShowMenu"), (Json{{"ok", true}, {"via", "ax"}}));
  EXPECT_EQ(state.clicks.selected(7), std::nullopt);  // only a press is remembered
  EXPECT_EQ(AppInput::action(state.clicks, 7, at("ok"), "AXPress")["via"], "ax");
  EXPECT_EQ(state.clicks.selected(7), element("ok"));
  EXPECT_EQ(refusalOf([&] { AppInput::action(state.clicks, 7, at("ok"), "AXpress"); }), "action_unsupported");
  EXPECT_EQ(refusalOf([&] { AppInput::action(state.clicks, 7, at("broken"), "AXPress"); }), "action_failed");
  EXPECT_EQ(refusalOf([&] { AppInput::action(state.clicks, 7, Aim::point(1, 1), "AXPress"); }), "bad_request");
  EXPECT_EQ(state.clicks.selected(7), element("ok"));
}

TEST_F(AppInputTest, EveryCommandChecksTheProcessAndTrustFirst) {
  world().withPermissions([](sim::Permissions& p) { p.accessibility = false; });
  const std::vector<std::function<void()>> calls{
      [&] { AppInput::key(state.clicks, 7, KeyCombo{0, 0}); },
      [&] { AppInput::type(state.clicks, 7, "x", std::nullopt); },
      [&] { AppInput::setValue(7, Aim::point(1, 1), 1.0); },
      [&] { AppInput::action(state.clicks, 7, Aim::point(1, 1), "AXPress"); },
      [&] { AppInput::click(state.clicks, 7, std::nullopt, Aim::point(1, 1), MouseButton::Left, 1); },
  };
  for (const auto& call : calls) EXPECT_EQ(refusalOf(call), "accessibility_denied");
  world().terminate(7, false);
  for (const auto& call : calls) EXPECT_EQ(refusalOf(call), "app_not_running");
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace orvik
