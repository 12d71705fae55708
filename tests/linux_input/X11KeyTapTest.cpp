#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool) clash with gtest names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>

#include "ProbeWindow.h"
#include "helper/hotkeys/KeyTap.h"
#include "platform/Platform.h"
#include "platform/linux/input/X11EventTaps.h"
#include "platform/sim/core/Desktop.h"
#include "support/Queue.h"
#include "testlib/RefusalOf.h"

namespace orvik::linux_input {
namespace {

using support::Json;
using testing::ProbeWindow;
using testing::shell;

// Runs the main queue on this thread until `done` or a second has passed.
template <class Done>
bool runMainUntil(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    support::mainQueue().after(std::chrono::milliseconds(5), [] { support::MainQueue::shared().stop(); });
    support::MainQueue::shared().run();
  }
  return done();
}

class X11KeyTapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::joinDesktop()); }
  void SetUp() override {
    // Permissions from the simulated desktop (all granted), the tap real.
    desktop_ = sim::Desktop::install();
    auto keymap = LiveKeymap::open();
    ASSERT_TRUE(keymap);
    platform::current().substitute<platform::EventTaps>(std::make_shared<X11EventTaps>(keymap));
    tap_ = std::make_unique<KeyTap>([this](const Json& line) { lines_.push_back(line); });
    shell("xdotool windowactivate --sync " + std::to_string(probe_.window()));
  }
  void TearDown() override {
    tap_.reset();
    runMainUntil([] { return false; });
  }
  Json arm(const char* compose) {
    std::optional<Json> c;
    if (compose) c = Json::parse(compose);
    return tap_->arm(*Chord::parse(c ? &*c : nullptr), DictateKey::fn());
  }
  std::vector<std::string> written(size_t count) {
    runMainUntil([&] { return lines_.size() >= count; });
    runMainUntil([] { return false; });  // nothing more should come
    std::vector<std::string> names;
    for (const auto& line : lines_) {
      std::string name = line.at("event").get<std::string>();
      if (line.contains("clean")) name += line["clean"].get<bool>() ? " clean" : " dirty";
      names.push_back(name);
    }
    lines_.clear();
    return names;
  }
  // Key symbols of the key presses the probe window received.
  std::vector<KeySym> pressed() {
    std::vector<KeySym> symbols;
    for (const auto& event : probe_.events()) {
      if (event.type == KeyPress) {
        symbols.push_back(XkbKeycodeToKeysymOrZero(event.xkey.keycode));
      }
    }
    probe_.clear();
    return symbols;
  }
  // Injects key presses (+) and releases (-) in order, as a keyboard would.
  void keys(const std::vector<std::pair<char, KeySym>>& strokes) {
    Display* display = probe_.display();
    for (auto [change, symbol] : strokes) {
      XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), change == '+', CurrentTime);
    }
    XSync(display, False);
  }
  KeySym XkbKeycodeToKeysymOrZero(unsigned keycode) {
    int count = 0;
    KeySym* symbols = XGetKeyboardMapping(probe_.display(), static_cast<KeyCode>(keycode), 1, &count);
    KeySym first = count > 0 ? symbols[0] : 0;
    XFree(symbols);
    return first;
  }

  ProbeWindow probe_;
  std::shared_ptr<sim::Desktop> desktop_;
  std::unique_ptr<KeyTap> tap_;
  std::vector<Json> lines_;
};

TEST_F(X11KeyTapTest, TheChordIsReportedAndSwallowedWhileOtherKeysPass) {
  ASSERT_EQ(arm(nullptr), (Json{{"ok", true}}));  // Option+Space: Alt+space here
  keys({{'+', XK_Alt_L}, {'+', XK_space}, {'-', XK_space}, {'-', XK_Alt_L}});
  EXPECT_EQ(written(2), (std::vector<std::string>{"compose.down", "compose.up clean"}));
  EXPECT_EQ(pressed(), (std::vector<KeySym>{XK_Alt_L})) << "space never reached the application";
  keys({{'+', XK_space}, {'-', XK_space}, {'+', XK_Alt_L}, {'+', XK_b}, {'-', XK_b}, {'-', XK_Alt_L}});
  EXPECT_EQ(written(0), std::vector<std::string>{});
  EXPECT_EQ(pressed(), (std::vector<KeySym>{XK_space, XK_Alt_L, XK_b}));
  // Alt let go before space: one clean up, and the late space release is
  // swallowed too.
  keys({{'+', XK_Alt_L}, {'+', XK_space}, {'-', XK_Alt_L}, {'-', XK_space}});
  EXPECT_EQ(written(2), (std::vector<std::string>{"compose.down", "compose.up clean"}));
  EXPECT_EQ(pressed(), (std::vector<KeySym>{XK_Alt_L}));
}

// Injected input is fast: whole chords inside one millisecond of server
// time, so presses of the same key with the same time stamp. Each is its
// own press, and the keyboard is never left waiting for a decision.
TEST_F(X11KeyTapTest, ChordsRepeatedWithinOneMillisecondAreEachReported) {
  ASSERT_EQ(arm(nullptr), (Json{{"ok", true}}));
  std::vector<std::pair<char, KeySym>> strokes;
  for (int i = 0; i < 3; ++i) {
    strokes.insert(strokes.end(), {{'+', XK_Alt_L}, {'+', XK_space}, {'-', XK_space}, {'-', XK_Alt_L}});
  }
  strokes.insert(strokes.end(), {{'+', XK_b}, {'-', XK_b}});
  keys(strokes);
  EXPECT_EQ(written(6), (std::vector<std::string>{"compose.down", "compose.up clean", "compose.down",
                                                  "compose.up clean", "compose.down", "compose.up clean"}));
  EXPECT_EQ(pressed(), (std::vector<KeySym>{XK_Alt_L, XK_Alt_L, XK_Alt_L, XK_b}));
}

TEST_F(X11KeyTapTest, FnRoleKeyDictatesAndClicksAreReported) {
  ASSERT_EQ(arm(nullptr), (Json{{"ok", true}}));
  keys({{'+', XK_Super_R}, {'-', XK_Super_R}});
  EXPECT_EQ(written(2), (std::vector<std::string>{"dictate.down", "dictate.up clean"}));
  keys({{'+', XK_Super_R}, {'+', XK_x}, {'-', XK_x}, {'-', XK_Super_R}});
  EXPECT_EQ(written(3), (std::vector<std::string>{"dictate.down", "dictate.taint", "dictate.up dirty"}));
  EXPECT_EQ(pressed(), (std::vector<KeySym>{XK_Super_R, XK_Super_R, XK_x})) << "fn plays no part in swallowing";
  shell("xdotool mousemove 321 234 click 1");
  runMainUntil([&] { return !lines_.empty(); });
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], (Json{{"event", "click"}, {"x", 321.0}, {"y", 234.0}}));
}

TEST_F(X11KeyTapTest, AChordAnotherClientHoldsIsRefused) {
  Display* other = XOpenDisplay(nullptr);
  KeyCode f5 = XKeysymToKeycode(other, XK_F5);
  XGrabKey(other, f5, ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(testing::refusalOf([&] { arm(R"({"modifiers":["control"],"keycode":96})"); }), "tap_refused");
  XCloseDisplay(other);
  EXPECT_EQ(arm(R"({"modifiers":["control"],"keycode":96})"), (Json{{"ok", true}}));
  keys({{'+', XK_Control_L}, {'+', XK_F5}, {'-', XK_F5}, {'-', XK_Control_L}});
  EXPECT_EQ(written(2), (std::vector<std::string>{"compose.down", "compose.up clean"}));
}

}  // namespace
}  // namespace orvik::linux_input
