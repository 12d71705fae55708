#pragma once
// The element's own action names in the helper's action vocabulary
// ("AXPress", "AXShowMenu", ...). Names with no counterpart are left out.
#include <string>
#include <vector>

namespace orvik::atspi {

struct NamedAction {
  std::string name;  // "AXPress"
  int index;         // the action's index on the bus
};

// `textField`: the element edits text, where "activate" confirms the entry
// rather than presses anything.
std::vector<NamedAction> namedActions(const std::vector<std::string>& busNames, bool textField);

}  // namespace orvik::atspi
