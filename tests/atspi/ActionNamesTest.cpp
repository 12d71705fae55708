/*
 * Checks that namedActions turns a toolkit's action names into the helper's AX action names. For
 * each it keeps the index of the toolkit action it came from, and it drops names with no
 * counterpart.
 */
#include "platform/linux/atspi/ActionNames.h"

#include <gtest/gtest.h>

namespace orvik::atspi {
namespace {

std::vector<std::string> names(const std::vector<NamedAction>& actions) {
  std::vector<std::string> result;
  for (const auto& a : actions) result.push_back(a.name);
  return result;
}

TEST(ActionNames, ToolkitNamesMapToTheHelperVocabularyWithTheirIndex) {
  // GTK 3 button, GTK 4 switch, Qt push button, GTK 4 label, a spin button.
  auto gtk3 = namedActions({"click"}, false);
  ASSERT_EQ(gtk3.size(), 1u);
  EXPECT_EQ(gtk3[0].name, "AXPress");
  EXPECT_EQ(gtk3[0].index, 0);
  EXPECT_EQ(names(namedActions({"Toggle"}, false)), std::vector<std::string>{"AXPress"});
  // SetFocus has no counterpart and is dropped, so the two kept actions carry the original indices
  // 1 and 2 rather than 0 and 1.
  auto qt = namedActions({"SetFocus", "Press", "ShowMenu"}, false);
  EXPECT_EQ(names(qt), (std::vector<std::string>{"AXPress", "AXShowMenu"}));
  EXPECT_EQ(qt[0].index, 1);
  EXPECT_EQ(qt[1].index, 2);
  // Of the three dotted names, only menu.popup maps.
  EXPECT_EQ(names(namedActions({"clipboard.copy", "menu.popup", "selection.select-all"}, false)),
            std::vector<std::string>{"AXShowMenu"});
  EXPECT_EQ(names(namedActions({"Increase", "Decrease"}, false)),
            (std::vector<std::string>{"AXIncrement", "AXDecrement"}));
}

// The second argument marks a text field, and only then does activating become AXConfirm.
TEST(ActionNames, ActivatingATextFieldConfirmsIt) {
  EXPECT_EQ(names(namedActions({"activate"}, true)), std::vector<std::string>{"AXConfirm"});
  EXPECT_EQ(names(namedActions({"Activate"}, false)), std::vector<std::string>{"AXPress"});
}

// "click" at index 1 and "press" at index 2 both map to AXPress, and only the first is kept. The
// longer name at index 0 matches nothing.
TEST(ActionNames, TheFirstOfTwoSynonymsWins) {
  auto actions = namedActions({"Activate secondary icon", "click", "press"}, false);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].index, 1);
}

}  // namespace
}  // namespace orvik::atspi
