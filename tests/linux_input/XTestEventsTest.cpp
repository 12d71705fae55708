/*
 * Posts synthetic keys, clicks, drags and scrolls through XTestEvents to this process's own
 * ProbeWindow. The tests check what the window receives and the modifier flags reported, and that
 * InputGuard lets go of held input when it ends. SetUp brings another application's window to the
 * front and parks the pointer at (5, 7), so posting has to bring the probe forward. Each pointer
 * test then checks that the pointer ends back at (5, 7).
 */
#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool) clash with gtest names.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <map>

#include "ProbeWindow.h"
#include "platform/linux/input/InputGuard.h"
#include "platform/linux/input/XTestEvents.h"

namespace orvik::linux_input {
namespace {

namespace type = platform::event_type;
namespace field = platform::event_field;
namespace flag = platform::event_flag;
using platform::EventSourceState;
using testing::ProbeWindow;
using testing::shell;

// XQueryKeymap fills 32 bytes, one bit per keycode for 256 keycodes; any nonzero byte means some
// key is still down.
bool anyKeyDown(Display* display) {
  std::array<char, 32> keys{};
  XQueryKeymap(display, keys.data());
  for (char byte : keys) {
    if (byte != 0) return true;
  }
  return false;
}

std::pair<int, int> pointerOf(Display* display) {
  Window root = None, child = None;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

class XTestEventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::joinDesktop()); }
  void SetUp() override {
    keymap_ = LiveKeymap::open();
    ASSERT_TRUE(keymap_);
    const char* guard = std::getenv("ORVIK_INPUT_GUARD");
    events_ = XTestEvents::open(keymap_, std::make_shared<InputGuard>(guard ? guard : ""));
    ASSERT_TRUE(events_);
    // Another application in front, so that posting has to bring ours up.
    shell("xdotool search --onlyvisible --class mousepad windowactivate --sync >/dev/null 2>&1");
    shell("xdotool mousemove 5 7");
  }
  // Posts the down event and then the up event at the same point, each naming the probe window as
  // the window under the pointer.
  void click(uint32_t down, uint32_t up, uint32_t button, platform::Point at) {
    for (uint32_t kind : {down, up}) {
      auto event = events_->mouseEvent(EventSourceState::Private, kind, at, button);
      event->fields[field::kWindowUnderPointer] = static_cast<int64_t>(probe_.window());
      events_->postToPid(::getpid(), *event);
    }
  }
  // Converts window-relative to screen coordinates: with the probe at (100, 130), inProbe(50, 40)
  // is (150, 170).
  platform::Point inProbe(int x, int y) {
    auto [ox, oy] = probe_.origin();
    return {static_cast<double>(ox + x), static_cast<double>(oy + y)};
  }

  ProbeWindow probe_;
  std::shared_ptr<LiveKeymap> keymap_;
  std::shared_ptr<XTestEvents> events_;
};

TEST_F(XTestEventsTest, KeyGoesToTheProcessWindowWithExactlyItsModifiers) {
  for (bool down : {true, false}) {
    auto event = events_->keyboardEvent(EventSourceState::Private, 0 /* A */, down);
    ASSERT_TRUE(event);
    // Assigned after creation, these flags replace whatever the event carried; the press must then
    // show exactly Shift and Control.
    event->flags = flag::kCommand | flag::kShift;
    events_->postToPid(::getpid(), *event);
  }
  // The keycode that virtual key 0 maps to under the live keymap, used to pick this key's press
  // out of the recorded events.
  unsigned keycode = *keymap_->current()->keycodeOf(0);
  auto press = probe_.waitFor([&](const XEvent& e) { return e.type == KeyPress && e.xkey.keycode == keycode; });
  ASSERT_TRUE(press);
  // Command is Control on Linux; nothing else rides along.
  EXPECT_EQ(press->xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), unsigned(ShiftMask | ControlMask));
  EXPECT_TRUE(probe_.waitFor([&](const XEvent& e) { return e.type == KeyRelease && e.xkey.keycode == press->xkey.keycode; }));
  // Afterwards nothing may stay held, neither on the server nor in the modifiers that XTestEvents
  // reports.
  EXPECT_FALSE(anyKeyDown(probe_.display()));
  EXPECT_EQ(events_->flagsState(EventSourceState::CombinedSession) & flag::kModifierMask, 0u);
}

TEST_F(XTestEventsTest, ClicksLandAtTheirPointAndThePointerGoesBack) {
  struct Case {
    uint32_t down, up, button;
    unsigned xButton;
  };
  // Button indexes 0, 1 and 2 are expected as X buttons 1, 3 and 2: right is X button 3, and the
  // other button is X button 2.
  for (auto c : {Case{type::kLeftMouseDown, type::kLeftMouseUp, 0, 1}, Case{type::kRightMouseDown, type::kRightMouseUp, 1, 3},
                 Case{type::kOtherMouseDown, type::kOtherMouseUp, 2, 2}}) {
    // Cleared for each case because waitFor scans from the start of the recorded events and would
    // find the previous case's press.
    probe_.clear();
    auto at = inProbe(50, 40);
    click(c.down, c.up, c.button, at);
    auto press = probe_.waitFor([](const XEvent& e) { return e.type == ButtonPress; });
    ASSERT_TRUE(press) << c.xButton;
    EXPECT_EQ(press->xbutton.button, c.xButton);
    EXPECT_EQ(std::make_pair(press->xbutton.x_root, press->xbutton.y_root), std::make_pair(int(at.x), int(at.y)));
    EXPECT_TRUE(probe_.waitFor([](const XEvent& e) { return e.type == ButtonRelease; }));
    EXPECT_EQ(pointerOf(probe_.display()), std::make_pair(5, 7));
  }
}

TEST_F(XTestEventsTest, DragHoldsTheButtonFromStartToEnd) {
  auto post = [&](uint32_t kind, platform::Point at) {
    auto event = events_->mouseEvent(EventSourceState::Private, kind, at, 0);
    event->fields[field::kWindowUnderPointer] = static_cast<int64_t>(probe_.window());
    events_->postToPid(::getpid(), *event);
  };
  auto start = inProbe(20, 20);
  auto end = inProbe(120, 90);
  post(type::kLeftMouseDown, start);
  // The drag step is posted between down and up; the first press recorded must be at start and the
  // first release at end.
  post(type::kLeftMouseDragged, inProbe(60, 50));
  post(type::kLeftMouseUp, end);
  auto press = probe_.waitFor([](const XEvent& e) { return e.type == ButtonPress; });
  auto release = probe_.waitFor([](const XEvent& e) { return e.type == ButtonRelease; });
  ASSERT_TRUE(press && release);
  EXPECT_EQ(std::make_pair(press->xbutton.x_root, press->xbutton.y_root), std::make_pair(int(start.x), int(start.y)));
  EXPECT_EQ(std::make_pair(release->xbutton.x_root, release->xbutton.y_root), std::make_pair(int(end.x), int(end.y)));
  EXPECT_EQ(pointerOf(probe_.display()), std::make_pair(5, 7));
}

TEST_F(XTestEventsTest, ScrollIsOneWheelClickPerLine) {
  auto event = events_->scrollWheelEvent(EventSourceState::Private, platform::ScrollUnit::Line, 2, -3, 2);
  ASSERT_TRUE(event);
  event->location = inProbe(30, 30);
  event->fields[field::kWindowUnderPointer] = static_cast<int64_t>(probe_.window());
  events_->postToPid(::getpid(), *event);
  // A predicate that never matches just collects events for 50 ms.
  probe_.waitFor([](const XEvent&) { return false; }, std::chrono::milliseconds(50));
  // Counts presses per X button; one press per line is expected, three on button 5 and two on
  // button 6 for the deltas -3 and 2.
  std::map<unsigned, int> presses;
  for (const auto& e : probe_.events()) {
    if (e.type == ButtonPress) ++presses[e.xbutton.button];
  }
  EXPECT_EQ(presses, (std::map<unsigned, int>{{5, 3}, {6, 2}}));  // down 3 lines, left 2
  EXPECT_EQ(pointerOf(probe_.display()), std::make_pair(5, 7));
}

TEST_F(XTestEventsTest, FlagsStateNamesTheHeldKeyAndItsSide) {
  Display* display = probe_.display();
  unsigned keys[] = {XKeysymToKeycode(display, XK_Shift_R), XKeysymToKeycode(display, XK_Control_L)};
  // Right Shift and Left Control are pressed directly through XTest, not through XTestEvents, and
  // released before any expectation so a failure leaves no key held.
  for (unsigned key : keys) XTestFakeKeyEvent(display, key, True, CurrentTime);
  XSync(display, False);
  uint64_t flags = events_->flagsState(EventSourceState::CombinedSession);
  for (unsigned key : keys) XTestFakeKeyEvent(display, key, False, CurrentTime);
  XSync(display, False);
  // The left-shift bit is in the mask but not in the expected value, so it must be clear: the side
  // of the held key is reported, not just the modifier.
  EXPECT_EQ(flags & (flag::kModifierMask | flag::kRightShift | flag::kLeftShift | flag::kLeftControl),
            flag::kShift | flag::kRightShift | flag::kControl | flag::kLeftControl);
  EXPECT_EQ(events_->flagsState(EventSourceState::CombinedSession) & flag::kModifierMask, 0u);
}

TEST_F(XTestEventsTest, TheGuardReleasesWhatIsHeldWhenItsOwnerGoes) {
  const char* path = std::getenv("ORVIK_INPUT_GUARD");
  ASSERT_TRUE(path);
  auto guard = std::make_unique<InputGuard>(path);
  ASSERT_TRUE(guard->running());
  Display* display = probe_.display();
  unsigned shift = XKeysymToKeycode(display, XK_Shift_L);
  unsigned letter = XKeysymToKeycode(display, XK_x);
  // Each key and button is recorded with the guard before it is faked, so the guard has what it
  // must release.
  guard->keyDown(shift);
  XTestFakeKeyEvent(display, shift, True, CurrentTime);
  guard->keyDown(letter);
  XTestFakeKeyEvent(display, letter, True, CurrentTime);
  guard->buttonDown(1);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(anyKeyDown(display));
  pid_t pid = guard->pid();
  guard.reset();  // its channel ends as if we had died
  // Signal 0 only checks whether the process exists; a failure is expected once the guard has
  // gone.
  EXPECT_NE(::kill(pid, 0), 0);
  // Waits up to about 200 ms for the guard's releases to reach the server.
  for (int i = 0; i < 200 && anyKeyDown(display); ++i) usleep(1000);
  EXPECT_FALSE(anyKeyDown(display));
  Window root = None, child = None;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  // Neither the button nor Shift may remain in the pointer's state mask.
  EXPECT_EQ(mask & (Button1Mask | ShiftMask), 0u);
}

}  // namespace
}  // namespace orvik::linux_input
