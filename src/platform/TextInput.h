#pragma once
// Secure keyboard entry and the current keyboard layout. Thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvik::platform {

// The key translation data of one layout.
class KeyLayout {
 public:
  virtual ~KeyLayout() = default;
  // The UTF-16 code units that key `keyCode` produces when pressed without
  // modifiers (key action down, no dead-key state, room for 4 units).
  // Returns a non-zero status when translation fails.
  virtual int32_t translate(uint16_t keyCode, uint32_t keyboardType, std::u16string& out) const = 0;
};

class TextInput {
 public:
  virtual ~TextInput() = default;
  virtual bool isSecureEventInputEnabled() = 0;
  // The current ASCII-capable keyboard layout, or null when there is none or
  // it carries no Unicode key-layout data.
  virtual std::shared_ptr<const KeyLayout> currentKeyboardLayout() = 0;
  virtual uint32_t keyboardType() = 0;
};

}  // namespace orvik::platform
