#pragma once
// Provides the X11 input services to a backend: events (XTEST), keyboard
// layouts and secure input, and the session tap, sharing one live keymap
// and the guard process. False (nothing provided) without a display, XTEST,
// XKB or XInput 2.2.
#include "platform/Platform.h"

namespace orvik::linux_input {

bool provideInputServices(platform::Platform& platform);

}  // namespace orvik::linux_input
