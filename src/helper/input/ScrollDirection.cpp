/*
 * Converts request names to scroll directions and directions to capitalised action words; names
 * must match exactly, so "Up" is not accepted.
 */
#include "helper/input/ScrollDirection.h"

namespace orvik {

std::optional<ScrollDirection> scrollDirectionNamed(const std::string& name) {
  if (name == "up") return ScrollDirection::Up;
  if (name == "down") return ScrollDirection::Down;
  if (name == "left") return ScrollDirection::Left;
  if (name == "right") return ScrollDirection::Right;
  return std::nullopt;
}

std::string capitalisedName(ScrollDirection d) {
  switch (d) {
    case ScrollDirection::Up: return "Up";
    case ScrollDirection::Down: return "Down";
    case ScrollDirection::Left: return "Left";
    // Right falls through to the final return.
    case ScrollDirection::Right: break;
  }
  return "Right";
}

}  // namespace orvik
