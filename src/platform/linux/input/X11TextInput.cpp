#include "platform/linux/input/X11TextInput.h"

#include "platform/linux/input/XkbKeyLayout.h"

namespace orvik::linux_input {

std::shared_ptr<X11TextInput> X11TextInput::open(std::shared_ptr<LiveKeymap> keymap) {
  Display* display = XOpenDisplay(nullptr);
  if (!display || !keymap) {
    if (display) XCloseDisplay(display);
    return nullptr;
  }
  return std::shared_ptr<X11TextInput>(new X11TextInput(display, std::move(keymap)));
}

X11TextInput::~X11TextInput() { XCloseDisplay(display_); }

bool X11TextInput::isSecureEventInputEnabled() {
  std::lock_guard lock(mutex_);
  // Only one client can hold the keyboard: when our grab is refused as
  // taken, someone else holds it. Ours is let go at once.
  int result = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (result == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
  XSync(display_, False);
  return result == AlreadyGrabbed || result == GrabFrozen;
}

std::shared_ptr<const platform::KeyLayout> X11TextInput::currentKeyboardLayout() {
  auto keymap = keymap_->current();
  if (!keymap) return nullptr;
  return std::make_shared<XkbKeyLayout>(std::move(keymap));
}

}  // namespace orvik::linux_input
