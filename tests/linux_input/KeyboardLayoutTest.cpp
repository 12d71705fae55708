/*
 * Switches the X server's keyboard layout with setxkbmap and checks that the layout from
 * X11TextInput and the strokes from LiveKeymap follow it. The first test translates fixed virtual
 * key positions under each layout. The second asks which keycode and modifiers produce a
 * character. Each test ends back on the US layout, so later tests start from it.
 */
#include <gtest/gtest.h>

#include "ProbeWindow.h"
#include "platform/linux/input/LiveKeymap.h"
#include "platform/linux/input/X11TextInput.h"
#include "platform/linux/input/XkbKeyLayout.h"

namespace orvik::linux_input {
namespace {

using testing::shell;

// Calls translate with 0 as its second argument, expects a zero result, and returns whatever text
// was appended; a key that types nothing gives an empty string.
std::u16string typed(const platform::KeyLayout& layout, uint16_t virtualKey) {
  std::u16string out;
  EXPECT_EQ(layout.translate(virtualKey, 0, out), 0);
  return out;
}

class KeyboardLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::joinDesktop()); }
  // Restores US even after a failed case, which would otherwise leave German or French in place
  // for the next test.
  void TearDown() override { shell("setxkbmap -layout us"); }
};

TEST_F(KeyboardLayoutTest, FollowsTheServerLayoutByKeyPosition) {
  auto keymap = LiveKeymap::open();
  ASSERT_TRUE(keymap);
  auto input = X11TextInput::open(keymap);
  ASSERT_TRUE(input);
  struct Case {
    const char* layout;
    const char* name;
    std::u16string atA, atZ, atY, atQ, at2;  // what the keys at these US positions type
  };
  // Each case lists what the key at a US position types under that layout: on German the Z
  // position types y, on French the A position types q.
  for (const auto& c : {Case{"us", "English (US)", u"a", u"z", u"y", u"q", u"2"},
                        Case{"de", "German", u"a", u"y", u"z", u"q", u"2"},
                        Case{"fr", "French", u"q", u"w", u"y", u"a", u"\u00e9"}}) {
    shell(std::string("setxkbmap -layout ") + c.layout);
    // Asked for anew after each switch, so it reflects the layout just set.
    auto layout = input->currentKeyboardLayout();
    ASSERT_TRUE(layout) << c.layout;
    EXPECT_EQ(static_cast<const XkbKeyLayout&>(*layout).keymap().layoutName(), c.name);
    EXPECT_EQ(typed(*layout, 0x00), c.atA) << c.layout;
    EXPECT_EQ(typed(*layout, 0x06), c.atZ) << c.layout;
    EXPECT_EQ(typed(*layout, 0x10), c.atY) << c.layout;
    EXPECT_EQ(typed(*layout, 0x0C), c.atQ) << c.layout;
    EXPECT_EQ(typed(*layout, 0x13), c.at2) << c.layout;
    EXPECT_EQ(typed(*layout, 0x24), u"\r") << "Return";
    EXPECT_EQ(typed(*layout, 0x34), u"") << "a code without a key";
  }
}

TEST_F(KeyboardLayoutTest, StrokesReachShiftAndAltGrLevels) {
  auto live = LiveKeymap::open();
  ASSERT_TRUE(live);
  struct Case {
    const char* layout;
    char32_t character;
    uint16_t position;  // virtual key code of the key
    uint32_t mods;
  };
  const Case cases[] = {
      {"us", U'a', 0x00, 0},
      {"us", U'A', 0x00, stroke_mod::kShift},
      {"us", U'@', 0x13, stroke_mod::kShift},
      {"de", U'@', 0x0C, stroke_mod::kLevel3},
      {"de", U'\u00c4', 0x27, stroke_mod::kShift},
      {"de", U'\u20ac', 0x0E, stroke_mod::kLevel3},
      {"fr", U'\u20ac', 0x0E, stroke_mod::kLevel3},
      {"fr", U'2', 0x13, stroke_mod::kShift},
  };
  for (const auto& c : cases) {
    shell(std::string("setxkbmap -layout ") + c.layout);
    // Fetched after each switch so strokes and keycodes come from the layout just set; for German
    // '@', position 0x0C with kLevel3 is expected.
    auto keymap = live->current();
    ASSERT_TRUE(keymap);
    auto stroke = keymap->strokeFor(c.character);
    ASSERT_TRUE(stroke) << c.layout << " U+" << std::hex << uint32_t(c.character);
    EXPECT_EQ(stroke->keycode, *keymap->keycodeOf(c.position)) << c.layout << " U+" << std::hex << uint32_t(c.character);
    EXPECT_EQ(stroke->mods, c.mods) << c.layout << " U+" << std::hex << uint32_t(c.character);
  }
  shell("setxkbmap -layout us");
  auto keymap = live->current();
  EXPECT_FALSE(keymap->strokeFor(U'\u20ac')) << "US has no euro sign";
  // Back on US, a spare keycode must exist and carry no symbol, shown by symbolAt giving 0.
  auto spare = keymap->spareKeycode();
  ASSERT_TRUE(spare);
  EXPECT_EQ(keymap->symbolAt(*spare), 0u);
}

}  // namespace
}  // namespace orvik::linux_input
