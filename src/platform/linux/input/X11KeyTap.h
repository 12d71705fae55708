#pragma once
// One session tap on its own X connection (see X11EventTaps.h). Main thread.
#include <X11/Xlib.h>

#include <asio/posix/stream_descriptor.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/Events.h"
#include "platform/linux/input/LiveKeymap.h"

namespace orvik::linux_input {

class X11KeyTap : public platform::EventTapPort {
 public:
  static std::unique_ptr<X11KeyTap> open(std::shared_ptr<LiveKeymap> keymap, uint64_t eventMask,
                                         platform::TapCallback callback);
  ~X11KeyTap() override;

  void enable(bool on) override { enabled_ = on; }
  bool isEnabled() const override { return enabled_; }
  void attachToMainRunLoop() override;
  void detachFromMainRunLoop() override;
  bool reserve(const std::vector<platform::TapTrigger>& triggers) override;

  // Handles everything the server has sent (the run loop calls this when
  // the connection is readable).
  void drain();

 private:
  struct Grab {
    bool key;  // else a button
    unsigned code;
    unsigned modifiers;
  };

  X11KeyTap(Display* display, int xinputOpcode, std::shared_ptr<LiveKeymap> keymap, uint64_t eventMask,
            platform::TapCallback callback);
  void watch();
  void raw(int type, unsigned detail, Time time);
  // `core`: the core event it came as (during a grab), else null (raw).
  void key(unsigned keycode, bool down, Time time, const XEvent* core);
  void button(unsigned xButton, bool down, Time time, const XEvent* core);
  // The grab's own press of a raw press, if the press activated one of our
  // grabs (then the device waits for our decision).
  std::optional<XEvent> grabbedPress(int coreType, unsigned detail, Time time);
  // A grab's own press that comes after its raw press was handled (the
  // device was frozen by another client meanwhile): lets the device go with
  // the decision already made. False when the press is a new one.
  bool settleLatePress(bool isKey, unsigned detail, Time time);
  void awaitLatePress(bool isKey, unsigned detail, Time time, bool swallow);
  uint64_t flags() const;
  // Hands the event to the callback; true when it is to be swallowed.
  bool deliver(platform::Event& event);
  void ungrabAll();

  Display* display_;
  int xinputOpcode_;
  std::shared_ptr<LiveKeymap> keymap_;
  uint64_t eventMask_;
  platform::TapCallback callback_;
  bool enabled_ = false;
  std::unique_ptr<asio::posix::stream_descriptor> watched_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::vector<Grab> grabs_;
  std::set<unsigned> grabbedKeys_;
  std::set<unsigned> grabbedButtons_;
  // Raw presses of grabbed keys or buttons whose grab press has not come:
  // most never will (the modifiers did not match); a few, the latest.
  struct LatePress {
    bool isKey = false;
    unsigned detail = 0;
    Time time = 0;
    bool swallow = false;
  };
  std::deque<LatePress> latePresses_;
  std::set<unsigned> downKeys_;                  // to tell auto-repeats
  std::vector<std::pair<unsigned, uint64_t>> heldModifiers_;  // key code, its flags
};

}  // namespace orvik::linux_input
