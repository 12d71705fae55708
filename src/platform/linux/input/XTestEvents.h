#pragma once
// Synthetic input on X11 through XTEST.
//
// X11 cannot post an event to one process: injected input goes to the
// focused window (keys) or the window under the pointer (buttons). So
// posting to a process first activates its window (the event's window
// field, else the process's front window) and waits for the window manager
// to confirm, then injects; a process without a window gets nothing. The
// pointer is moved to the event's location for a gesture and put back where
// the user had it once no injected button is held any more; the call returns
// once the server has processed the injected events.
//
// Flags become held modifier keys around a key event (see ModifierKeys.h);
// modifiers the user holds stay held. Thread-safe.
#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/Events.h"
#include "platform/linux/input/InputGuard.h"
#include "platform/linux/input/LiveKeymap.h"

namespace orvik::linux_input {

class XTestEvents : public platform::Events {
 public:
  // None without a display or the XTEST extension.
  static std::shared_ptr<XTestEvents> open(std::shared_ptr<LiveKeymap> keymap, std::shared_ptr<InputGuard> guard);
  ~XTestEvents() override;

  std::optional<platform::Event> mouseEvent(platform::EventSourceState source, uint32_t type, platform::Point location,
                                            uint32_t button) override;
  std::optional<platform::Event> keyboardEvent(platform::EventSourceState source, uint16_t keyCode,
                                               bool keyDown) override;
  std::optional<platform::Event> scrollWheelEvent(platform::EventSourceState source, platform::ScrollUnit unit,
                                                  uint32_t wheelCount, int32_t wheel1, int32_t wheel2) override;
  void postToPid(pid_t pid, const platform::Event& event) override;
  void post(platform::TapLocation location, const platform::Event& event) override;
  uint64_t flagsState(platform::EventSourceState source) override;

  // X button number of a platform mouse button (0 left, 1 right, 2 middle…).
  static unsigned xButtonOf(int64_t button);

 private:
  XTestEvents(Display* display, std::shared_ptr<LiveKeymap> keymap, std::shared_ptr<InputGuard> guard);
  void inject(const platform::Event& event);
  void injectMouse(const platform::Event& event);
  void injectScroll(const platform::Event& event);
  void injectKey(const platform::Event& event);
  void pressKey(unsigned keycode, bool down);
  void pressButton(unsigned button, bool down);
  void moveTo(platform::Point point);
  void restorePointerWhenIdle();
  bool activateTarget(pid_t pid, const platform::Event& event);

  std::mutex mutex_;
  Display* display_;
  std::shared_ptr<LiveKeymap> keymap_;
  std::shared_ptr<InputGuard> guard_;
  std::set<unsigned> heldButtons_;
  std::optional<platform::Point> userPointer_;
  std::set<unsigned> heldModifiers_;  // pressed by us for a key that is down
};

}  // namespace orvik::linux_input
