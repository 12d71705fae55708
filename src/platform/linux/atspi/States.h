#pragma once
// An accessible's state set as the accessibility bus sends it: two 32-bit
// words, bit n standing for state n.
#include <cstdint>

namespace orvik::atspi {

enum class State : uint8_t {
  Active = 1,
  Checked = 4,
  Editable = 7,
  Expanded = 10,
  Enabled = 8,
  Focusable = 11,
  Focused = 12,
  Horizontal = 14,
  Iconified = 15,
  MultiLine = 17,
  Pressed = 20,
  Selectable = 22,
  Selected = 23,
  Sensitive = 24,
  Showing = 25,
  SingleLine = 26,
  Vertical = 29,
  Visible = 30,
  Indeterminate = 32,
  Checkable = 41,
  ReadOnly = 43,
};

struct States {
  uint64_t bits = 0;
  static States fromWords(uint32_t low, uint32_t high) { return {low | (static_cast<uint64_t>(high) << 32)}; }
  bool has(State s) const { return (bits >> static_cast<unsigned>(s)) & 1u; }
};

}  // namespace orvik::atspi
