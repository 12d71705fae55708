#pragma once
// Keyboard layouts from the live X keymap, and secure keyboard entry as X11
// knows it: another client holds the keyboard grabbed (a password prompt,
// a screen locker). Thread-safe.
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <mutex>

#include "platform/TextInput.h"
#include "platform/linux/input/LiveKeymap.h"

namespace orvik::linux_input {

class X11TextInput : public platform::TextInput {
 public:
  // None without a display.
  static std::shared_ptr<X11TextInput> open(std::shared_ptr<LiveKeymap> keymap);
  ~X11TextInput() override;

  bool isSecureEventInputEnabled() override;
  // Every layout group counts as ASCII-capable: X11 keeps the group in
  // effect, and shortcuts are matched on key positions anyway.
  std::shared_ptr<const platform::KeyLayout> currentKeyboardLayout() override;
  uint32_t keyboardType() override { return 0; }

 private:
  X11TextInput(Display* display, std::shared_ptr<LiveKeymap> keymap) : display_(display), keymap_(std::move(keymap)) {}

  std::mutex mutex_;
  Display* display_;
  std::shared_ptr<LiveKeymap> keymap_;
};

}  // namespace orvik::linux_input
