#include "platform/linux/input/XTestEvents.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/linux/input/ModifierKeys.h"
#include "platform/linux/input/WindowActivation.h"

namespace orvik::linux_input {

namespace type = platform::event_type;
namespace field = platform::event_field;
namespace flag = platform::event_flag;
using std::chrono::milliseconds;

namespace {

// How long a window manager gets to activate a window, and the server to
// process injected input.
constexpr milliseconds kActivationWait{500};
constexpr milliseconds kEffectWait{200};

template <class Done>
void pollUntil(Done done, milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool isDown(Display* display, unsigned keycode) {
  std::array<char, 32> keys{};
  XQueryKeymap(display, keys.data());
  return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

platform::Point pointer(Display* display) {
  Window root = None;
  Window child = None;
  int x = 0, y = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask);
  return {static_cast<double>(x), static_cast<double>(y)};
}

unsigned buttonState(Display* display) {
  Window root = None;
  Window child = None;
  int x = 0, y = 0, windowX = 0, windowY = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask);
  return mask;
}

int pixel(double coordinate) { return static_cast<int>(std::lround(coordinate)); }

}  // namespace

std::shared_ptr<XTestEvents> XTestEvents::open(std::shared_ptr<LiveKeymap> keymap, std::shared_ptr<InputGuard> guard) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!keymap || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  // Our injections must not wait behind another client's server grab.
  XTestGrabControl(display, True);
  return std::shared_ptr<XTestEvents>(new XTestEvents(display, std::move(keymap), std::move(guard)));
}

XTestEvents::XTestEvents(Display* display, std::shared_ptr<LiveKeymap> keymap, std::shared_ptr<InputGuard> guard)
    : display_(display), keymap_(std::move(keymap)), guard_(std::move(guard)) {}

XTestEvents::~XTestEvents() {
  {
    std::lock_guard lock(mutex_);
    for (unsigned button : std::set<unsigned>(heldButtons_)) pressButton(button, false);
    for (unsigned key : std::set<unsigned>(heldModifiers_)) pressKey(key, false);
    XSync(display_, False);
  }
  XCloseDisplay(display_);
}

unsigned XTestEvents::xButtonOf(int64_t button) {
  // X numbers left 1, middle 2, right 3; 4 to 7 are the wheels; further
  // buttons (back, forward…) start at 8.
  if (button == 0) return 1;
  if (button == 1) return 3;
  if (button == 2) return 2;
  return static_cast<unsigned>(button + 5);
}

std::optional<platform::Event> XTestEvents::mouseEvent(platform::EventSourceState source, uint32_t eventType,
                                                       platform::Point location, uint32_t button) {
  platform::Event event;
  event.type = eventType;
  event.location = location;
  event.sourceState = source;
  event.fields[field::kMouseButtonNumber] = button;
  return event;
}

std::optional<platform::Event> XTestEvents::keyboardEvent(platform::EventSourceState source, uint16_t keyCode,
                                                          bool keyDown) {
  platform::Event event;
  event.type = keyDown ? type::kKeyDown : type::kKeyUp;
  event.sourceState = source;
  event.fields[field::kKeyboardKeycode] = keyCode;
  return event;
}

std::optional<platform::Event> XTestEvents::scrollWheelEvent(platform::EventSourceState source, platform::ScrollUnit unit,
                                                             uint32_t wheelCount, int32_t wheel1, int32_t wheel2) {
  platform::Event event;
  event.type = type::kScrollWheel;
  event.sourceState = source;
  event.scrollUnit = unit;
  event.wheelCount = wheelCount;
  event.fields[field::kScrollDeltaAxis1] = wheel1;
  if (wheelCount > 1) event.fields[field::kScrollDeltaAxis2] = wheel2;
  return event;
}

void XTestEvents::postToPid(pid_t pid, const platform::Event& event) {
  std::lock_guard lock(mutex_);
  if (!activateTarget(pid, event)) return;
  inject(event);
}

void XTestEvents::post(platform::TapLocation, const platform::Event& event) {
  std::lock_guard lock(mutex_);
  inject(event);
}

uint64_t XTestEvents::flagsState(platform::EventSourceState) {
  std::lock_guard lock(mutex_);
  auto keymap = keymap_->current();
  uint64_t flags = 0;
  std::array<char, 32> keys{};
  XQueryKeymap(display_, keys.data());
  for (unsigned code = 8; code < 256; ++code) {
    if (keymap && ((keys[code / 8] >> (code % 8)) & 1)) flags |= flagsOfModifierKey(keymap->symbolAt(code));
  }
  XkbStateRec state{};
  if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask)) {
    flags |= flag::kAlphaShift;
  }
  return flags;
}

bool XTestEvents::activateTarget(pid_t pid, const platform::Event& event) {
  auto active = activeWindow(display_);
  if (auto number = event.field(field::kWindowUnderPointer); number != 0) {
    return activate(display_, static_cast<Window>(number), kActivationWait);
  }
  // A key goes to the process's window that has the focus, if one has.
  if (active && windowPid(display_, *active) == pid) return true;
  auto window = frontWindowOf(display_, pid);
  return window && activate(display_, *window, kActivationWait);
}

void XTestEvents::inject(const platform::Event& event) {
  switch (event.type) {
    case type::kKeyDown:
    case type::kKeyUp: injectKey(event); break;
    case type::kScrollWheel: injectScroll(event); break;
    case type::kLeftMouseDown:
    case type::kLeftMouseUp:
    case type::kRightMouseDown:
    case type::kRightMouseUp:
    case type::kOtherMouseDown:
    case type::kOtherMouseUp:
    case type::kMouseMoved:
    case type::kLeftMouseDragged:
    case type::kRightMouseDragged:
    case type::kOtherMouseDragged: injectMouse(event); break;
    default: break;  // flags-changed and the rest have no X11 counterpart
  }
}

void XTestEvents::injectMouse(const platform::Event& event) {
  int64_t button = 0;
  bool press = false;
  bool release = false;
  switch (event.type) {
    case type::kLeftMouseDown: press = true; break;
    case type::kLeftMouseUp: release = true; break;
    case type::kRightMouseDown: button = 1; press = true; break;
    case type::kRightMouseUp: button = 1; release = true; break;
    case type::kOtherMouseDown: button = event.field(field::kMouseButtonNumber); press = true; break;
    case type::kOtherMouseUp: button = event.field(field::kMouseButtonNumber); release = true; break;
    default: break;
  }
  moveTo(event.location);
  if (press) pressButton(xButtonOf(button), true);
  if (release) pressButton(xButtonOf(button), false);
  restorePointerWhenIdle();
}

void XTestEvents::injectScroll(const platform::Event& event) {
  // One wheel click per line: X wheels are buttons 4 (up), 5 (down), 6 (left)
  // and 7 (right).
  auto clicks = [&](int64_t lines, unsigned positive, unsigned negative) {
    for (int64_t i = 0; i < std::abs(lines); ++i) {
      unsigned wheel = lines > 0 ? positive : negative;
      pressButton(wheel, true);
      pressButton(wheel, false);
    }
  };
  moveTo(event.location);
  clicks(event.field(field::kScrollDeltaAxis1), 4, 5);
  clicks(event.field(field::kScrollDeltaAxis2), 6, 7);
  restorePointerWhenIdle();
}

void XTestEvents::injectKey(const platform::Event& event) {
  auto keymap = keymap_->current();
  if (!keymap) return;
  auto keycode = keymap->keycodeOf(static_cast<uint16_t>(event.field(field::kKeyboardKeycode)));
  if (!keycode) return;
  if (event.type == type::kKeyDown) {
    for (uint32_t symbol : modifierKeysToPost(event.flags)) {
      auto modifier = keymap->keycodeOfSymbol(symbol);
      if (!modifier || heldModifiers_.count(*modifier) || isDown(display_, *modifier)) continue;
      pressKey(*modifier, true);
      heldModifiers_.insert(*modifier);
    }
    pressKey(*keycode, true);
    XSync(display_, False);
    pollUntil([&] { return isDown(display_, *keycode); }, kEffectWait);
  } else {
    pressKey(*keycode, false);
    for (auto it = heldModifiers_.rbegin(); it != heldModifiers_.rend(); ++it) pressKey(*it, false);
    heldModifiers_.clear();
    XSync(display_, False);
    pollUntil([&] { return !isDown(display_, *keycode); }, kEffectWait);
  }
}

void XTestEvents::pressKey(unsigned keycode, bool down) {
  if (down && guard_) guard_->keyDown(keycode);
  XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
  if (!down && guard_) {
    XFlush(display_);
    guard_->keyUp(keycode);
  }
}

void XTestEvents::pressButton(unsigned button, bool down) {
  if (down) {
    if (guard_) guard_->buttonDown(button);
    heldButtons_.insert(button);
  }
  XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
  // Wait until the server has handled it: while the pointer is frozen (a
  // window manager's click-to-focus grab) a later move would otherwise take
  // effect first, and the release would land where the pointer went back to.
  if (button <= 5) {
    unsigned mask = Button1Mask << (button - 1);
    XSync(display_, False);
    pollUntil([&] { return ((buttonState(display_) & mask) != 0) == down; }, kEffectWait);
  }
  if (!down) {
    heldButtons_.erase(button);
    XFlush(display_);
    if (guard_) guard_->buttonUp(button);
  }
}

void XTestEvents::moveTo(platform::Point point) {
  if (!userPointer_) userPointer_ = pointer(display_);
  XTestFakeMotionEvent(display_, DefaultScreen(display_), pixel(point.x), pixel(point.y), CurrentTime);
}

void XTestEvents::restorePointerWhenIdle() {
  if (!heldButtons_.empty() || !userPointer_) {
    XFlush(display_);
    return;
  }
  platform::Point home = *userPointer_;
  userPointer_.reset();
  XTestFakeMotionEvent(display_, DefaultScreen(display_), pixel(home.x), pixel(home.y), CurrentTime);
  XSync(display_, False);
  // Injected input is processed after our requests: the pointer is back once
  // everything before it has been delivered.
  pollUntil(
      [&] {
        auto now = pointer(display_);
        return pixel(now.x) == pixel(home.x) && pixel(now.y) == pixel(home.y);
      },
      kEffectWait);
}

}  // namespace orvik::linux_input
