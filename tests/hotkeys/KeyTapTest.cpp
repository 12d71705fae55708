#include "helper/hotkeys/KeyTap.h"

#include <gtest/gtest.h>

#include "testlib/DrainMain.h"
#include "testlib/RefusalOf.h"

#include <thread>

#include "platform/sim/core/Desktop.h"
#include "platform/sim/input/TapModule.h"
#include "support/Queue.h"

namespace orvik {
namespace {

using support::Json;

using test::drainMain;
using testing::refusalOf;

class KeyTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = sim::Desktop::install();
    desktop_->load(Json::parse(R"({"apps": [{"pid": 7, "name": "Editor", "windows": [{"title": "A"}]}], "frontmost": 7})"));
    tap_ = std::make_unique<KeyTap>([this](const Json& line) { lines_.push_back(line); });
  }
  void TearDown() override {
    tap_.reset();
    drainMain();
  }

  sim::SimEventTaps& input() { return desktop_->module<sim::TapModule>().taps(); }

  Json arm(const char* compose = nullptr, const char* dictate = nullptr) {
    std::optional<Json> c, d;
    if (compose) c = Json::parse(compose);
    if (dictate) d = Json::parse(dictate);
    return tap_->arm(*Chord::parse(c ? &*c : nullptr), *Chord::parseDictate(d ? &*d : nullptr));
  }

  // Event names written since the last call, with " clean"/" dirty" for ups.
  std::vector<std::string> written() {
    drainMain();
    std::vector<std::string> names;
    for (const auto& line : lines_) {
      std::string name = line.at("event").get<std::string>();
      if (line.contains("clean")) name += line["clean"].get<bool>() ? " clean" : " dirty";
      names.push_back(name);
    }
    lines_.clear();
    return names;
  }

  // (type, key code or button, outcome) of each delivery since the last call.
  std::vector<std::string> outcomes() {
    drainMain();
    std::vector<std::string> result;
    for (const auto& delivery : input().deliveries()) {
      const auto& e = delivery.event;
      int64_t code = e.fields.count(platform::event_field::kKeyboardKeycode)
                         ? e.field(platform::event_field::kKeyboardKeycode)
                         : e.field(platform::event_field::kMouseButtonNumber);
      result.push_back(std::to_string(e.type) + ":" + std::to_string(code) + " " + delivery.outcome);
    }
    input().clearDeliveries();
    return result;
  }

  std::shared_ptr<sim::Desktop> desktop_;
  std::unique_ptr<KeyTap> tap_;
  std::vector<Json> lines_;
};

TEST_F(KeyTapTest, ArmingRefusalsStillTakeTheNewChords) {
  struct Case {
    const char* what;
    const char* permissions;
    bool createFails;
    const char* error;
  };
  const std::vector<Case> cases{
      {"no accessibility trust", R"({"accessibility": false})", false, "accessibility_denied"},
      {"no input monitoring", R"({"input_monitoring": "denied"})", false, "input_monitoring_denied"},
      {"input monitoring never asked", R"({"input_monitoring": "unknown"})", false, "input_monitoring_denied"},
      {"tap refused although granted", R"({})", true, "tap_refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Json command = Json::parse(c.permissions);
    command["cmd"] = "permissions";
    desktop_->control(command);
    input().setCreationFails(c.createFails);
    EXPECT_EQ(refusalOf([&] { arm(R"({"modifiers":["control"],"keycode":2})", R"({"modifiers":["shift"],"keycode":3})"); }),
              c.error);
    EXPECT_FALSE(tap_->armed());
    EXPECT_TRUE(input().taps().empty());
    EXPECT_EQ(tap_->composeKey().chord().trigger, ChordTrigger::key(2));
    ASSERT_NE(tap_->dictateKey(), nullptr);
    EXPECT_EQ(tap_->dictateKey()->chord().trigger, ChordTrigger::key(3));
  }
}

TEST_F(KeyTapTest, ArmingReservesTheKeyAndButtonTriggersAndAnswersARefusal) {
  using Trigger = platform::TapTrigger;
  EXPECT_EQ(arm(), (Json{{"ok", true}}));
  EXPECT_EQ(input().reserved(), (std::vector<Trigger>{{Trigger::Kind::Key, 49, platform::event_flag::kAlternate}}));
  input().setReservationsRefused(true);
  EXPECT_EQ(refusalOf([&] {
              arm(R"({"modifiers":["control"],"kind":"mouse","button":4})", R"({"modifiers":["shift"],"kind":"modifiers"})");
            }),
            "tap_refused");
  EXPECT_EQ(input().reserved(),
            (std::vector<Trigger>{{Trigger::Kind::MouseButton, 4, platform::event_flag::kControl}}));
  input().setReservationsRefused(false);
  EXPECT_EQ(arm(R"({"modifiers":["control"],"kind":"mouse","button":4})", R"({"modifiers":["shift"],"keycode":3})"),
            (Json{{"ok", true}}));
  EXPECT_EQ(input().reserved(), (std::vector<Trigger>{{Trigger::Kind::MouseButton, 4, platform::event_flag::kControl},
                                                      {Trigger::Kind::Key, 3, platform::event_flag::kShift}}));
  EXPECT_EQ(input().taps().size(), 1u);
}

TEST_F(KeyTapTest, ArmingInstallsOneEnabledTapAndReArmingKeepsIt) {
  EXPECT_EQ(arm(), (Json{{"ok", true}}));
  EXPECT_EQ(arm(R"({"modifiers":["control"],"keycode":2})"), (Json{{"ok", true}}));
  auto taps = input().taps();
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0].mask, 0x6001C0Au);
  EXPECT_TRUE(taps[0].enabled);
  EXPECT_TRUE(taps[0].attached);
}

TEST_F(KeyTapTest, ComposeKeyIsSwallowedFromDownToTheLateUp) {
  ASSERT_EQ(arm(), (Json{{"ok", true}}));
  input().keyDown(58);        // option
  input().keyDown(49);        // space
  input().keyDown(49, true);  // auto-repeat
  input().keyDown(40);        // k
  input().keyUp(40);
  input().keyUp(58);          // option let go first
  input().keyDown(49, true);  // space still repeating after the chord ended
  input().keyUp(49);          // the late space key-up
  input().keyDown(49);        // plain space afterwards reaches the application
  input().keyUp(49);
  EXPECT_EQ(written(), (std::vector<std::string>{"compose.down", "compose.taint", "compose.up dirty"}));
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"12:58 passed", "10:49 swallowed", "10:49 swallowed", "10:40 passed",
                                                  "11:40 passed", "12:58 passed", "10:49 swallowed", "11:49 swallowed",
                                                  "10:49 passed", "11:49 passed"}));
}

TEST_F(KeyTapTest, FnDictation) {
  ASSERT_EQ(arm(), (Json{{"ok", true}}));
  input().keyDown(63);
  input().keyUp(63);
  EXPECT_EQ(written(), (std::vector<std::string>{"dictate.down", "dictate.up clean"}));
  outcomes();

  input().keyDown(63);
  input().keyDown(0);  // a letter: taints once and still reaches the application
  input().keyUp(0);
  input().keyDown(1);
  input().keyUp(63);
  EXPECT_EQ(written(), (std::vector<std::string>{"dictate.down", "dictate.taint", "dictate.up dirty"}));
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"12:63 passed", "10:0 passed", "11:0 passed", "10:1 passed",
                                                  "12:63 passed"}));

  input().keyDown(63);
  input().keyDown(56);  // shift with fn
  input().keyUp(56);
  input().keyUp(63);
  EXPECT_EQ(written(), (std::vector<std::string>{"dictate.down", "dictate.taint", "dictate.up dirty"}));
}

TEST_F(KeyTapTest, SuspendReleasesHeldKeysAndPausesUntilResumed) {
  ASSERT_EQ(arm(), (Json{{"ok", true}}));
  input().keyDown(58);
  input().keyDown(49);
  drainMain();
  tap_->suspend(true);
  EXPECT_EQ(written(), (std::vector<std::string>{"compose.down", "compose.up dirty"}));
  input().keyUp(49);  // still swallowed: its down was
  input().keyDown(49);
  input().keyUp(49);
  input().keyDown(63);
  input().keyUp(63);
  input().keyUp(58);
  EXPECT_EQ(written(), std::vector<std::string>{});
  auto seen = outcomes();
  EXPECT_EQ(seen.at(2), "11:49 swallowed");
  EXPECT_EQ(seen.at(3), "10:49 passed");
  EXPECT_EQ(seen.at(4), "11:49 passed");

  tap_->suspend(false);
  input().keyDown(58);
  input().keyDown(49);
  input().keyUp(49);
  input().keyUp(58);
  EXPECT_EQ(written(), (std::vector<std::string>{"compose.down", "compose.up clean"}));
}

TEST_F(KeyTapTest, ReArmingWithADictateChordWhileFnIsHeld) {
  ASSERT_EQ(arm(), (Json{{"ok", true}}));
  input().keyDown(63);
  drainMain();
  EXPECT_EQ(arm(nullptr, R"({"modifiers":["control"],"keycode":2})"), (Json{{"ok", true}}));
  input().keyUp(63);
  input().keyDown(63);
  input().keyUp(63);
  input().keyDown(59);
  input().keyDown(2);
  input().keyUp(2);
  input().keyUp(59);
  EXPECT_EQ(written(), (std::vector<std::string>{"dictate.down", "dictate.up dirty", "dictate.down", "dictate.up clean"}));

  // Back to fn: a held dictate chord is released.
  input().keyDown(59);
  input().keyDown(2);
  drainMain();
  EXPECT_EQ(arm(), (Json{{"ok", true}}));
  EXPECT_EQ(written(), (std::vector<std::string>{"dictate.down", "dictate.up dirty"}));
}

TEST_F(KeyTapTest, TapDisabledIsReEnabledAndHeldKeysReleased) {
  ASSERT_EQ(arm(), (Json{{"ok", true}}));
  for (bool byTimeout : {true, false}) {
    SCOPED_TRACE(byTimeout ? "time-out" : "user input");
    input().keyDown(58);
    input().keyDown(49);
    input().keyDown(63);
    input().disable(byTimeout);
    EXPECT_EQ(written(), (std::vector<std::string>{"compose.down", "dictate.down", "dictate.taint", "dictate.up dirty", "compose.up dirty"}));
    EXPECT_TRUE(input().taps().at(0).enabled);
    input().keyUp(63);
    input().keyUp(49);
    input().keyUp(58);
    written();
    outcomes();
  }
  // Also while suspended.
  tap_->suspend(true);
  input().disable(true);
  drainMain();
  EXPECT_TRUE(input().taps().at(0).enabled);
  EXPECT_EQ(input().taps().at(0).enableCalls, 4);
}

TEST_F(KeyTapTest, AnEventKeptWaitingByABusyMainThreadDisablesTheTap) {
  ASSERT_EQ(arm(), (Json{{"ok", true}}));
  input().setTimeoutBudget(std::chrono::milliseconds(200));
  input().keyDown(58);
  input().keyDown(49);
  EXPECT_EQ(written(), (std::vector<std::string>{"compose.down"}));
  outcomes();

  input().keyDown(40);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the main thread is busy
  input().keyUp(49);
  input().keyUp(58);
  EXPECT_EQ(written(), (std::vector<std::string>{"compose.up dirty"}));
  // The late key went on without the tap; the re-enabled tap still swallows
  // the held key's up.
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"4294967294:0 notice", "10:40 untapped", "11:49 swallowed",
                                                  "12:58 passed"}));
  EXPECT_TRUE(input().taps().at(0).enabled);
}

TEST_F(KeyTapTest, ClicksNoHotKeyClaimsAreReported) {
  ASSERT_EQ(arm(R"({"modifiers":[],"kind":"mouse","button":4})"), (Json{{"ok", true}}));
  input().mouseDown(0, {12.5, 40});
  input().mouseUp(0, {12.5, 40});
  input().mouseDown(4, {1, 1});
  input().mouseUp(4, {1, 1});
  input().mouseDown(2, {3, 4});
  input().mouseUp(2, {3, 4});
  drainMain();
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], (Json{{"event", "click"}, {"x", 12.5}, {"y", 40.0}}));
  EXPECT_EQ(lines_[1].at("event"), "compose.down");
  EXPECT_EQ(lines_[2].at("event"), "compose.up");
  EXPECT_EQ(lines_[3], (Json{{"event", "click"}, {"x", 3.0}, {"y", 4.0}}));
  // Left mouse-ups are not tapped at all.
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"1:0 passed", "2:0 untapped", "25:4 swallowed", "26:4 swallowed",
                                                  "25:2 passed", "26:2 passed"}));
}

TEST_F(KeyTapTest, NothingIsTappedBeforeArming) {
  input().keyDown(63);
  input().mouseDown(0, {1, 1});
  EXPECT_EQ(written(), std::vector<std::string>{});
  EXPECT_EQ(outcomes(), (std::vector<std::string>{"12:63 untapped", "1:0 untapped"}));
}

}  // namespace
}  // namespace orvik
