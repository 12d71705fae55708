#pragma once
// Synthetic input events: creation, fields, posting. Posting never blocks and
// delivery is asynchronous. Event getters are pure.
//
// A backend may leave Events and EventTaps out: commands that post input
// then answer "input_failed", and "keys" answers "tap_refused".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <sys/types.h>

#include "platform/Geometry.h"

namespace orvik::platform {

enum class EventSourceState : int32_t { Private = -1, CombinedSession = 0, HIDSystem = 1 };

// Event types (platform values).
namespace event_type {
inline constexpr uint32_t kNull = 0;
inline constexpr uint32_t kLeftMouseDown = 1;
inline constexpr uint32_t kLeftMouseUp = 2;
inline constexpr uint32_t kRightMouseDown = 3;
inline constexpr uint32_t kRightMouseUp = 4;
inline constexpr uint32_t kMouseMoved = 5;
inline constexpr uint32_t kLeftMouseDragged = 6;
inline constexpr uint32_t kRightMouseDragged = 7;
inline constexpr uint32_t kKeyDown = 10;
inline constexpr uint32_t kKeyUp = 11;
inline constexpr uint32_t kFlagsChanged = 12;
inline constexpr uint32_t kScrollWheel = 22;
inline constexpr uint32_t kOtherMouseDown = 25;
inline constexpr uint32_t kOtherMouseUp = 26;
inline constexpr uint32_t kOtherMouseDragged = 27;
inline constexpr uint32_t kTapDisabledByTimeout = 0xFFFFFFFEu;
inline constexpr uint32_t kTapDisabledByUserInput = 0xFFFFFFFFu;
}  // namespace event_type

// Integer fields (platform values).
namespace event_field {
inline constexpr uint32_t kMouseClickState = 1;
inline constexpr uint32_t kMouseButtonNumber = 3;
inline constexpr uint32_t kKeyboardAutorepeat = 8;
inline constexpr uint32_t kKeyboardKeycode = 9;
inline constexpr uint32_t kScrollDeltaAxis1 = 11;
inline constexpr uint32_t kScrollDeltaAxis2 = 12;
inline constexpr uint32_t kWindowUnderPointer = 91;
inline constexpr uint32_t kWindowUnderPointerThatCanHandle = 92;
}  // namespace event_field

// Flag bits (platform values).
namespace event_flag {
inline constexpr uint64_t kAlphaShift = 0x10000;
inline constexpr uint64_t kShift = 0x20000;
inline constexpr uint64_t kControl = 0x40000;
inline constexpr uint64_t kAlternate = 0x80000;
inline constexpr uint64_t kCommand = 0x100000;
inline constexpr uint64_t kNumericPad = 0x200000;
inline constexpr uint64_t kHelp = 0x400000;
inline constexpr uint64_t kSecondaryFn = 0x800000;
inline constexpr uint64_t kModifierMask = 0x1E0000;  // shift, control, option, command
// Device-side bits.
inline constexpr uint64_t kLeftControl = 0x1;
inline constexpr uint64_t kLeftShift = 0x2;
inline constexpr uint64_t kRightShift = 0x4;
inline constexpr uint64_t kLeftCommand = 0x8;
inline constexpr uint64_t kRightCommand = 0x10;
inline constexpr uint64_t kLeftAlternate = 0x20;
inline constexpr uint64_t kRightAlternate = 0x40;
inline constexpr uint64_t kRightControl = 0x2000;
}  // namespace event_flag

enum class ScrollUnit : uint32_t { Pixel = 0, Line = 1 };
enum class TapLocation : uint32_t { HID = 0, Session = 1, AnnotatedSession = 2 };

// One input event: a plain, mutable record until posted.
struct Event {
  uint32_t type = event_type::kNull;
  Point location;
  uint64_t flags = 0;
  uint64_t timestampNs = 0;  // 0 = none; same base as support::uptimeRawNs()
  std::map<uint32_t, int64_t> fields;
  ScrollUnit scrollUnit = ScrollUnit::Line;
  uint32_t wheelCount = 0;
  EventSourceState sourceState = EventSourceState::CombinedSession;

  int64_t field(uint32_t key) const {
    auto it = fields.find(key);
    return it == fields.end() ? 0 : it->second;
  }
};

class Events {
 public:
  virtual ~Events() = default;
  // Each creator returns none when the platform cannot create the event.
  virtual std::optional<Event> mouseEvent(EventSourceState source, uint32_t type, Point location, uint32_t button) = 0;
  // A key event for a key code of the current layout.
  virtual std::optional<Event> keyboardEvent(EventSourceState source, uint16_t keyCode, bool keyDown) = 0;
  // A scroll event of `wheelCount` wheels with their deltas in `unit`.
  virtual std::optional<Event> scrollWheelEvent(EventSourceState source, ScrollUnit unit, uint32_t wheelCount,
                                                int32_t wheel1, int32_t wheel2) = 0;
  // Posts to one process only.
  virtual void postToPid(pid_t pid, const Event& event) = 0;
  // Posts at a tap location (the HID tap: as if typed on the keyboard).
  virtual void post(TapLocation location, const Event& event) = 0;
  // The physical modifier flags currently held.
  virtual uint64_t flagsState(EventSourceState source) = 0;
};

// The session event tap. The callback runs on the main thread through the
// main run loop, only while the tap is enabled and attached; returning false
// swallows the event.
using TapCallback = std::function<bool(uint32_t type, Event& event)>;

// A hot-key trigger a tap must be able to swallow: a key (virtual key code)
// or an extra mouse button (2…7) going down while exactly these modifier
// flags (shift, control, option, command) are held.
struct TapTrigger {
  enum class Kind { Key, MouseButton };
  Kind kind = Kind::Key;
  int64_t code = 0;
  uint64_t modifiers = 0;
  bool operator==(const TapTrigger&) const = default;
};

class EventTapPort {
 public:
  virtual ~EventTapPort() = default;
  // Turns the tap on or off; a disabled tap delivers nothing. Main thread.
  virtual void enable(bool on) = 0;
  // Whether the tap is on (the platform may turn it off by itself).
  virtual bool isEnabled() const = 0;
  // Events reach the callback only while attached. Main thread.
  virtual void attachToMainRunLoop() = 0;
  // Detaches; events that arrive meanwhile pass through untouched.
  virtual void detachFromMainRunLoop() = 0;
  // The triggers whose events this tap may swallow, replacing the previous
  // set. A tap that sees every event before it is delivered can swallow any
  // event and needs no reservation (the default). A system that hands each
  // event either to the tap or to the application (X11 grabs) claims them
  // here; false when another client already holds one of them (the others
  // stay claimed). Main thread.
  virtual bool reserve(const std::vector<TapTrigger>& triggers) {
    (void)triggers;
    return true;
  }
};

class EventTaps {
 public:
  virtual ~EventTaps() = default;
  // An active tap at the head of the session with this event mask; null when
  // the platform refuses it.
  virtual std::unique_ptr<EventTapPort> createSessionTap(uint64_t eventMask, TapCallback callback) = 0;
};

}  // namespace orvik::platform
