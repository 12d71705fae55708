#pragma once
// Secure keyboard entry and the current keyboard layout. Thread-safe.
//
// A backend may leave this service out: "secure-input" then answers
// "unavailable" and typing commands answer "input_failed".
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
  // Whether keyboard input is currently protected from other programs
  // (a password is being typed). Returns quickly; any thread.
  virtual bool isSecureEventInputEnabled() = 0;
  // The current ASCII-capable keyboard layout, or null when there is none or
  // it carries no Unicode key-layout data.
  virtual std::shared_ptr<const KeyLayout> currentKeyboardLayout() = 0;
  // The physical keyboard type translate() takes.
  virtual uint32_t keyboardType() = 0;
};

}  // namespace orvik::platform
