#include "platform/linux/input/XkbKeyLayout.h"

namespace orvik::linux_input {

int32_t XkbKeyLayout::translate(uint16_t keyCode, uint32_t, std::u16string& out) const {
  out.clear();
  auto keycode = keymap_->keycodeOf(keyCode);
  if (!keycode) return 0;
  char32_t character = keymap_->characterAt(*keycode, 0);
  if (character == 0) return 0;
  if (character < 0x10000) {
    out.push_back(static_cast<char16_t>(character));
  } else {
    character -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (character >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (character & 0x3FF)));
  }
  return 0;
}

}  // namespace orvik::linux_input
