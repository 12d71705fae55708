#pragma once
// A key combination such as "cmd+shift+t": a virtual key code and the exact
// modifier flags to post with it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

struct KeyCombo {
  uint16_t keyCode = 0;
  uint64_t flags = 0;  // platform event flag bits

  // Modifier words ("cmd", "opt", ...) to flag bits.
  static const std::map<std::string, uint64_t>& modifiers();
  // Key words ("return", "pageup", "f5", ...) to virtual key codes.
  static const std::map<std::string, uint16_t>& named();

  // Parts split at "+" (a lone character is the only part); every part but
  // the last is a modifier word; the last is a key word, or one character
  // looked up on the current keyboard layout (an upper-case letter adds
  // shift). Words ignore letter case, "_" and "-". None for anything else.
  static std::optional<KeyCombo> parse(std::string_view text);

  bool operator==(const KeyCombo&) const = default;
};

}  // namespace orvik
