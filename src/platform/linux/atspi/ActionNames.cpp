/*
 * Maps an element's action names from the bus onto the helper's action vocabulary through a fixed
 * table, matched whole and case-insensitively, keeping the bus index of each so the action can
 * later be invoked by that index.
 */
#include "platform/linux/atspi/ActionNames.h"

#include <algorithm>
#include <cctype>

namespace orvik::atspi {
namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const char* meaning(const std::string& busName, bool textField) {
  static constexpr struct {
    const char* bus;
    const char* ax;
  } kNames[] = {
      {"click", "AXPress"},        {"press", "AXPress"},          {"push", "AXPress"},
      {"toggle", "AXPress"},       {"jump", "AXPress"},           {"open", "AXPress"},
      {"select", "AXPick"},        {"showmenu", "AXShowMenu"},    {"menu.popup", "AXShowMenu"},
      {"popup", "AXShowMenu"},     {"increase", "AXIncrement"},   {"increment", "AXIncrement"},
      {"decrease", "AXDecrement"}, {"decrement", "AXDecrement"},  {"cancel", "AXCancel"},
      {"expand or contract", "AXPress"},
  };
  std::string name = lowered(busName);
  // "activate" is decided before the table because its meaning depends on whether the element
  // edits text.
  if (name == "activate") return textField ? "AXConfirm" : "AXPress";
  for (const auto& entry : kNames) {
    if (name == entry.bus) return entry.ax;
  }
  return nullptr;
}

}  // namespace

std::vector<NamedAction> namedActions(const std::vector<std::string>& busNames, bool textField) {
  std::vector<NamedAction> result;
  for (size_t i = 0; i < busNames.size(); ++i) {
    const char* ax = meaning(busNames[i], textField);
    if (!ax) continue;
    // Only the first bus name to reach a given vocabulary name is kept: ["Click", "press"] gives
    // one AXPress with index 0.
    bool seen = std::any_of(result.begin(), result.end(), [&](const NamedAction& a) { return a.name == ax; });
    if (!seen) result.push_back({ax, static_cast<int>(i)});
  }
  return result;
}

}  // namespace orvik::atspi
