#include "platform/linux/system/LinuxTextInput.h"

#include <stdexcept>

#include "platform/Accessibility.h"

namespace orvik::linux_desktop {
namespace {

// A focused element that does not answer this fast is not a password field
// we could see anyway.
constexpr float kFocusReadTimeout = 0.25f;

}  // namespace

LinuxTextInput::LinuxTextInput(platform::Platform& platform, std::shared_ptr<platform::TextInput> inner)
    : platform_(platform), inner_(std::move(inner)) {
  if (!x_) throw std::runtime_error("text input: cannot open the X display");
}

bool LinuxTextInput::isSecureEventInputEnabled() {
  bool grabbed = inner_ ? inner_->isSecureEventInputEnabled() : keyboardGrabbedElsewhere();
  return grabbed || passwordFieldFocused();
}

bool LinuxTextInput::passwordFieldFocused() {
  auto& ax = platform_.get<platform::Accessibility>();
  auto systemWide = ax.systemWide();
  // One walk: the focused element's states read while finding it answer
  // its subrole too.
  auto walk = ax.beginWalk(systemWide);
  platform::AXValue focused;
  if (ax.copyAttributeValue(systemWide, "AXFocusedUIElement", focused) != platform::ax::kSuccess) return false;
  auto element = focused.get<platform::AXElement>();
  if (!element) return false;
  ax.setMessagingTimeout(*element, kFocusReadTimeout);
  platform::AXValue subrole;
  if (ax.copyAttributeValue(*element, "AXSubrole", subrole) != platform::ax::kSuccess) return false;
  auto text = subrole.get<std::string>();
  return text && *text == "AXSecureTextField";
}

bool LinuxTextInput::keyboardGrabbedElsewhere() {
  std::lock_guard lock(mutex_);
  Display* display = x_.get();
  int status = XGrabKeyboard(display, x_.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) {
    XUngrabKeyboard(display, CurrentTime);
    XFlush(display);
    return false;
  }
  return status == AlreadyGrabbed || status == GrabFrozen;
}

}  // namespace orvik::linux_desktop
