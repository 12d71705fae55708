#pragma once
// Key translation of the layout group in effect: what each virtual key code
// types without modifiers.
#include <memory>

#include "platform/TextInput.h"
#include "platform/linux/input/XkbKeymap.h"

namespace orvik::linux_input {

class XkbKeyLayout : public platform::KeyLayout {
 public:
  explicit XkbKeyLayout(std::shared_ptr<const XkbKeymap> keymap) : keymap_(std::move(keymap)) {}
  // A key without a position or a symbol translates to nothing (status 0,
  // empty text), as does a dead key; the keyboard type is not used.
  int32_t translate(uint16_t keyCode, uint32_t keyboardType, std::u16string& out) const override;
  const XkbKeymap& keymap() const { return *keymap_; }

 private:
  std::shared_ptr<const XkbKeymap> keymap_;
};

}  // namespace orvik::linux_input
