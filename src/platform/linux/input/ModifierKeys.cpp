#include "platform/linux/input/ModifierKeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

#include "platform/Events.h"

namespace orvik::linux_input {

namespace flag = platform::event_flag;

uint32_t fnKeySymbol() {
  static const uint32_t symbol = [] {
    const char* name = std::getenv("ORVIK_FN_KEY");
    KeySym chosen = name && *name ? XStringToKeysym(name) : NoSymbol;
    return static_cast<uint32_t>(chosen != NoSymbol ? chosen : XK_Super_R);
  }();
  return symbol;
}

uint64_t flagsOfModifierKey(uint32_t keysym) {
  if (keysym == fnKeySymbol()) return flag::kSecondaryFn;
  switch (keysym) {
    case XK_Shift_L: return flag::kShift | flag::kLeftShift;
    case XK_Shift_R: return flag::kShift | flag::kRightShift;
    case XK_Control_L: return flag::kControl | flag::kLeftControl;
    case XK_Control_R: return flag::kControl | flag::kRightControl;
    case XK_Alt_L:
    case XK_Meta_L: return flag::kAlternate | flag::kLeftAlternate;
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift: return flag::kAlternate | flag::kRightAlternate;
    case XK_Super_L: return flag::kCommand | flag::kLeftCommand;
    case XK_Super_R: return flag::kCommand | flag::kRightCommand;
    default: return 0;
  }
}

std::vector<uint32_t> modifierKeysToPost(uint64_t flags) {
  std::vector<uint32_t> keys;
  if (flags & (flag::kControl | flag::kCommand)) keys.push_back(XK_Control_L);
  if (flags & flag::kAlternate) keys.push_back(XK_Alt_L);
  if (flags & flag::kShift) keys.push_back(XK_Shift_L);
  return keys;
}

}  // namespace orvik::linux_input
