#include "platform/linux/input/InputServices.h"

#include "platform/linux/input/InputGuard.h"
#include "platform/linux/input/LiveKeymap.h"
#include "platform/linux/input/X11EventTaps.h"
#include "platform/linux/input/X11TextInput.h"
#include "platform/linux/input/XTestEvents.h"
#include "platform/linux/x11/Display.h"

namespace orvik::linux_input {

bool provideInputServices(platform::Platform& platform) {
  linux_desktop::x11::initialise();
  auto keymap = LiveKeymap::open();
  if (!keymap) return false;
  auto guard = std::make_shared<InputGuard>(InputGuard::besideProgram());
  auto events = XTestEvents::open(keymap, guard);
  auto textInput = X11TextInput::open(keymap);
  if (!events || !textInput) return false;
  platform.provide<platform::Events>(events);
  platform.provide<platform::TextInput>(textInput);
  platform.provide<platform::EventTaps>(std::make_shared<X11EventTaps>(keymap));
  return true;
}

}  // namespace orvik::linux_input
