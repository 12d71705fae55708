#pragma once
// The session event tap on X11.
//
// Observing: XInput2 raw events show every key and button press and release
// of every client's input, whoever has the focus, but can swallow nothing.
// Swallowing: X11 hands a key to the focused client unless some client has
// grabbed it, so the hot keys' triggers are claimed with passive grabs on
// the root window (reserve), one per lock-modifier combination (Caps Lock,
// Num Lock), in synchronous mode: the keyboard (or pointer) waits until the
// callback has decided, then the press goes to us (swallowed, and with it
// its auto-repeats and its release, which the grab keeps delivering to us)
// or is replayed to the application.
//
// Events are delivered on the main run loop (the connection is watched
// there) with platform key codes (key positions; a key without one gets
// 1000 + its X key code), the flags of the modifier keys held (with sides,
// see ModifierKeys.h) and the time of arrival. Modifier keys arrive as
// flags-changed events and are never swallowed. While a swallowed trigger is
// held, other keys go to the tap too (the grab is active), not to the
// application; the tap then reads them from the grab's core events, as the
// server keeps their raw events from the client holding the grab. Only the
// press that starts a grab comes twice (raw, then the grab's own); X time
// stamps are milliseconds, so the two are paired, not told apart by time.
// A grab another client holds makes the reservation fail.
#include <X11/Xlib.h>

#include <memory>
#include <set>

#include "platform/Events.h"
#include "platform/linux/input/LiveKeymap.h"

namespace orvik::linux_input {

class X11EventTaps : public platform::EventTaps {
 public:
  explicit X11EventTaps(std::shared_ptr<LiveKeymap> keymap) : keymap_(std::move(keymap)) {}
  // Null without a display or XInput 2.2.
  std::unique_ptr<platform::EventTapPort> createSessionTap(uint64_t eventMask, platform::TapCallback callback) override;

 private:
  std::shared_ptr<LiveKeymap> keymap_;
};

}  // namespace orvik::linux_input
