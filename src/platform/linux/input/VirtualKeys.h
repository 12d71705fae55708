#pragma once
// The platform's virtual key codes are positions on the keyboard (the code of
// "A" is the key left of "S", whatever letter the layout puts there). On X11 a
// position is an XKB key name ("AC01"); the live keymap turns names into the
// server's key codes. This table is the bridge, both ways.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvik::linux_input {

// The XKB key name at a virtual key code's position; none for codes without
// a key on a PC keyboard.
std::optional<std::string_view> keyNameOf(uint16_t virtualKey);
// The virtual key code at an XKB key name's position.
std::optional<uint16_t> virtualKeyOf(std::string_view keyName);

// Virtual key codes with a role of their own.
inline constexpr uint16_t kVirtualFunction = 63;  // fn

}  // namespace orvik::linux_input
