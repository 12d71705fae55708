#pragma once
// Secure keyboard entry on X11 and the keyboard layout.
//
// X11 has no system-wide secure-input switch. Input counts as secure while
// either holds:
// - the focused element is a password field (its accessibility subrole is
//   AXSecureTextField), or
// - another client holds the keyboard grab (a password prompt, a screen
//   locker, an open menu), found by trying to grab the keyboard ourselves
//   and letting go at once. The brief grab sends the focused window a
//   focus-out/in pair marked as a grab, which toolkits do not treat as a
//   focus change.
// Decorates the input services' text input (input/: layouts, the grab
// check) with the password-field check; without them it checks the grab
// itself and has no layout.
#include <mutex>

#include "platform/Platform.h"
#include "platform/TextInput.h"
#include "platform/linux/x11/Display.h"

namespace orvik::linux_desktop {

class LinuxTextInput : public platform::TextInput {
 public:
  // `platform` is the one being assembled; its accessibility service is
  // looked up on each call. `inner` may be null.
  LinuxTextInput(platform::Platform& platform, std::shared_ptr<platform::TextInput> inner);

  bool isSecureEventInputEnabled() override;
  std::shared_ptr<const platform::KeyLayout> currentKeyboardLayout() override {
    return inner_ ? inner_->currentKeyboardLayout() : nullptr;
  }
  uint32_t keyboardType() override { return inner_ ? inner_->keyboardType() : 0; }

  bool passwordFieldFocused();
  bool keyboardGrabbedElsewhere();

 private:
  platform::Platform& platform_;
  std::shared_ptr<platform::TextInput> inner_;
  std::mutex mutex_;
  x11::Connection x_;
};

}  // namespace orvik::linux_desktop
