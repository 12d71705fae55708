#pragma once
// How the platform's modifier flags meet X11's modifier keys. One table, both
// directions:
//
//   flag       observed from (key tap, flag state)     posted as
//   Shift      Shift_L / Shift_R                        Shift_L
//   Control    Control_L / Control_R                    Control_L
//   Option     Alt_L, Meta_L / Alt_R, Meta_R, AltGr     Alt_L
//   Command    Super_L / Super_R                        Control_L (Linux shortcuts)
//   fn         the fn key (ORVIK_FN_KEY, default Super_R)  never posted
//
// Command is posted as Control because Linux applications put on Control
// what macOS puts on Command (copy, paste, select all). The fn key of a Mac
// keyboard never reaches X11; a key that plays its role is configurable.
#include <cstdint>
#include <vector>

namespace orvik::linux_input {

// The key symbol of the key that plays fn: $ORVIK_FN_KEY (a key symbol name
// such as "Super_R", "Menu", "F13"), else Super_R. Read once.
uint32_t fnKeySymbol();

// The event flags (with the device-side bit) that holding the key with this
// plain-level key symbol sets; 0 for keys that are no modifier.
uint64_t flagsOfModifierKey(uint32_t keysym);

// The modifier key symbols to hold while posting a key with these flags, in
// pressing order.
std::vector<uint32_t> modifierKeysToPost(uint64_t flags);

}  // namespace orvik::linux_input
