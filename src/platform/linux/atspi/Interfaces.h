#pragma once
// The interfaces an accessible implements, as a bit set.
#include <cstdint>
#include <string_view>

namespace orvik::atspi {

enum class Interface : uint32_t {
  Action = 1u << 0,
  Component = 1u << 1,
  EditableText = 1u << 2,
  Text = 1u << 3,
  Value = 1u << 4,
  Selection = 1u << 5,
  Document = 1u << 6,
  Collection = 1u << 7,
};

struct Interfaces {
  uint32_t bits = 0;
  bool has(Interface i) const { return (bits & static_cast<uint32_t>(i)) != 0; }
  // From the bus's interface names ("org.a11y.atspi.Text", ...).
  void add(std::string_view name);
};

}  // namespace orvik::atspi
