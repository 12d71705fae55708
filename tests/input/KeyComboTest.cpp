/*
 * Checks that KeyCombo::parse turns text such as "cmd+shift+t" into a key code with modifier
 * flags, and that Typing::keyCode maps a single character to a code. Letters resolve through the
 * sim world's current keyboard layout, which the tests switch with setKeyboardLayout. Named keys
 * keep their codes whatever the layout.
 */
#include <gtest/gtest.h>

#include "helper/focus/Typing.h"
#include "helper/input/KeyCombo.h"
#include "platform/Events.h"
#include "testlib/SimDesktopTest.h"

namespace orvik {
namespace {

using namespace platform::event_flag;

class KeyComboTest : public testing::SimDesktopTest {};

TEST_F(KeyComboTest, ParsesOnTheUsLayout) {
  // A nullopt `expected` means the text must be refused.
  struct Case {
    const char* text;
    std::optional<KeyCombo> expected;
  } cases[] = {
      {"cmd+shift+t", KeyCombo{17, kCommand | kShift}},
      {"CMD+SHIFT+T", KeyCombo{17, kCommand | kShift}},  // the capital adds shift, already there
      {"cmd+T", KeyCombo{17, kCommand | kShift}},
      {"t", KeyCombo{17, 0}},
      {"ctrl+page_up", KeyCombo{116, kControl}},
      {"Ctrl+Page-Down", KeyCombo{121, kControl}},
      {"F5", KeyCombo{96, 0}},
      {"+", KeyCombo{69, 0}},  // the keypad plus types "+" without shift
      {"-", KeyCombo{27, 0}},
      {"alt+opt+option+a", KeyCombo{0, kAlternate}},
      {"meta+super+command+control+fn+escape", KeyCombo{53, kCommand | kControl | kSecondaryFn}},
      {"forwarddelete", KeyCombo{117, 0}},
      {"delete", KeyCombo{51, 0}},
      {"kp_enter", KeyCombo{76, 0}},
      {"cmd++", std::nullopt},  // empty pieces dropped: "cmd" alone is the key
      {"hyper+a", std::nullopt},
      {"left-cmd+a", std::nullopt},
      {"cmd+", std::nullopt},
      {"", std::nullopt},
      {"+++", std::nullopt},
      {"cmd+ab", std::nullopt},
      {"cmd+\u00e9", std::nullopt},  // no key types it on this layout
  };
  // The cases show that modifier names ignore case and have aliases that merge, that "-" and "_"
  // both work in key names, and that a repeated modifier is harmless.
  for (const auto& c : cases) EXPECT_EQ(KeyCombo::parse(c.text), c.expected) << c.text;
}

TEST_F(KeyComboTest, LettersFollowTheCurrentLayout) {
  world().setKeyboardLayout("dvorak");
  // On Dvorak, "v" has code 47, the key that types "." on the US layout.
  EXPECT_EQ(KeyCombo::parse("cmd+v"), (KeyCombo{47, kCommand}));
  EXPECT_EQ(Typing::keyCode("v"), 47);
  EXPECT_EQ(KeyCombo::parse("return"), (KeyCombo{36, 0}));
  // With layout "none", no letter resolves, but "return" keeps code 36 with or without a modifier.
  world().setKeyboardLayout("none");
  EXPECT_EQ(KeyCombo::parse("cmd+v"), std::nullopt);
  EXPECT_EQ(KeyCombo::parse("cmd+return"), (KeyCombo{36, kCommand}));
}

TEST_F(KeyComboTest, KeyCodeTakesTheLowestCodeOfTheUsLayout) {
  EXPECT_EQ(Typing::keyCode("v"), 9);
  EXPECT_EQ(Typing::keyCode("c"), 8);
  EXPECT_EQ(Typing::keyCode("."), 47);  // the main key, not the keypad's 65
  // keyCode refuses a capital, whereas parse accepts "cmd+T" by adding shift.
  EXPECT_EQ(Typing::keyCode("V"), std::nullopt);
  EXPECT_EQ(Typing::keyCode("ab"), std::nullopt);
}

}  // namespace
}  // namespace orvik
