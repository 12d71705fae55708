/*
 * Checks the accessibility role mapper and its role and state helpers by passing raw numeric role
 * values, state bit sets and an optional parent role. A table test drives mapRole through cases
 * where the result depends on states, on the parent role or on top-level position. Each case then
 * compares the helper role and the optional subrole. Smaller tests cover isTextRole, isToggleRole
 * and reading a state set from two words.
 */
#include "platform/linux/atspi/Roles.h"

#include <gtest/gtest.h>

namespace orvik::atspi {
namespace {

// Builds a state set by setting bit N for each state whose enum value is N. The shift is done on a
// 64-bit one, so every listed state must have a value below 64.
States with(std::initializer_list<State> list) {
  States s;
  for (State st : list) s.bits |= uint64_t{1} << static_cast<unsigned>(st);
  return s;
}

TEST(Roles, MapsTheBusRolesToTheHelperVocabulary) {
  struct Case {
    Role role;
    States states;
    // The parent role is converted to its raw number before the call; empty means no parent is
    // passed.
    std::optional<Role> parent;
    bool topLevel;
    const char* axRole;
    const char* subrole;  // nullptr: none
  } cases[] = {
      {Role::PushButton, {}, {}, false, "AXButton", nullptr},
      {Role::ToggleButton, {}, {}, false, "AXCheckBox", "AXToggle"},
      {Role::CheckBox, {}, {}, false, "AXCheckBox", nullptr},
      {Role::Entry, {}, {}, false, "AXTextField", nullptr},
      {Role::PasswordText, {}, {}, false, "AXTextField", "AXSecureTextField"},
      {Role::Text, with({State::SingleLine}), {}, false, "AXTextField", nullptr},
      {Role::Text, with({State::MultiLine}), {}, false, "AXTextArea", nullptr},
      {Role::Text, {}, {}, false, "AXTextField", nullptr},
      {Role::Frame, {}, {}, true, "AXWindow", "AXStandardWindow"},
      {Role::Dialog, {}, {}, true, "AXWindow", "AXDialog"},
      {Role::FileChooser, {}, {}, false, "AXGroup", nullptr},
      {Role::FileChooser, {}, {}, true, "AXWindow", "AXDialog"},
      {Role::Filler, {}, {}, true, "AXWindow", "AXStandardWindow"},
      {Role::Menu, {}, Role::MenuBar, false, "AXMenuBarItem", nullptr},
      {Role::Menu, {}, Role::PopupMenu, false, "AXMenuItem", nullptr},
      {Role::Menu, {}, {}, false, "AXMenuItem", nullptr},
      {Role::CheckMenuItem, {}, {}, false, "AXMenuItem", nullptr},
      {Role::MenuBar, {}, {}, false, "AXMenuBar", nullptr},
      {Role::DocumentWeb, {}, {}, false, "AXWebArea", nullptr},
      {Role::Label, {}, {}, false, "AXStaticText", nullptr},
      {Role::Heading, {}, {}, false, "AXHeading", nullptr},
      {Role::Link, {}, {}, false, "AXLink", nullptr},
      {Role::ScrollPane, {}, {}, false, "AXScrollArea", nullptr},
      {Role::PageTab, {}, {}, false, "AXRadioButton", "AXTabButton"},
      {Role::Panel, {}, {}, false, "AXGroup", nullptr},
      {Role::Filler, {}, {}, false, "AXGroup", nullptr},
      {Role::Unknown, {}, {}, false, "AXUnknown", nullptr},
      {static_cast<Role>(999), {}, {}, false, "AXGroup", nullptr},
  };
  // Each case passes the role as a raw number. The 999 case shows that a number outside the enum
  // falls back to AXGroup, not to AXUnknown.
  for (const auto& c : cases) {
    std::optional<uint32_t> parent;
    if (c.parent) parent = static_cast<uint32_t>(*c.parent);
    auto mapped = mapRole(static_cast<uint32_t>(c.role), c.states, parent, c.topLevel);
    // Tags each failure below with the raw role number, because several roles appear in more than
    // one row.
    SCOPED_TRACE(static_cast<uint32_t>(c.role));
    EXPECT_EQ(mapped.role, c.axRole);
    // A missing subrole must come back as an empty optional, and a present one must match the text
    // exactly.
    if (c.subrole) {
      EXPECT_EQ(mapped.subrole, std::optional<std::string>(c.subrole));
    } else {
      EXPECT_FALSE(mapped.subrole);
    }
  }
}

TEST(Roles, TextAndToggleRolesAreTold) {
  EXPECT_TRUE(isTextRole(static_cast<uint32_t>(Role::Entry)));
  EXPECT_TRUE(isTextRole(static_cast<uint32_t>(Role::PasswordText)));
  EXPECT_TRUE(isTextRole(static_cast<uint32_t>(Role::Label)));
  EXPECT_FALSE(isTextRole(static_cast<uint32_t>(Role::Slider)));
  EXPECT_FALSE(isTextRole(static_cast<uint32_t>(Role::SpinButton)));
  EXPECT_TRUE(isToggleRole(static_cast<uint32_t>(Role::CheckBox)));
  EXPECT_TRUE(isToggleRole(static_cast<uint32_t>(Role::PageTab)));
  EXPECT_FALSE(isToggleRole(static_cast<uint32_t>(Role::PushButton)));
}

TEST(States, ReadBothWordsOfTheSet) {
  // The set arrives as two 32-bit words, low word first. Bit 43 of the whole set is bit 11 of the
  // second word; the test expects it to be ReadOnly and bit 12 of the first word to be Focused.
  auto states = States::fromWords(1u << 12, 1u << (43 - 32));
  EXPECT_TRUE(states.has(State::Focused));
  EXPECT_TRUE(states.has(State::ReadOnly));
  EXPECT_FALSE(states.has(State::Visible));
}

}  // namespace
}  // namespace orvik::atspi
