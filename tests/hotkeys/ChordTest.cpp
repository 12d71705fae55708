/*
 * Checks how Chord turns JSON into a chord and how a chord matches held modifier flags. A parsed
 * Chord holds a trigger (a key code, a mouse button, or modifiers alone), the exact set of plain
 * modifier flags required, and a side mask with the side bits that must be set within it. An
 * absent value parses to Option+Space, and parseDictate gives the fn key unless a chord object is
 * given. The refusal cases cover wrong JSON types, unknown or wrongly cased names, plain and sided
 * names mixed, and key codes or buttons out of range.
 */
#include "helper/hotkeys/Chord.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

using support::Json;
namespace f = platform::event_flag;

struct ParseCase {
  const char* what;
  // A null value makes the case pass a null pointer to parse, which stands for an absent setting.
  const char* value;  // nullptr: the field is absent
  std::optional<Chord> expected;
};

// Builds an expected key chord; a side mask of 0 leaves both sides free, so either key satisfies
// the modifier.
Chord keyChord(int64_t key, uint64_t modifiers, uint64_t sideMask = 0, uint64_t sideBits = 0) {
  return {ChordTrigger::key(key), modifiers, sideMask, sideBits};
}

TEST(ChordParse, AcceptsAndRefusesAsDescribed) {
  // For example "command_left" gives mask left|right with only the left bit required, so right
  // Command must be up; key codes run from 0 to 65535 and integral reals such as 49.0 are
  // accepted; buttons 3 and 7 are accepted while 0, 1 and 8 are refused.
  const std::vector<ParseCase> cases{
      {"absent gives Option+Space", nullptr, keyChord(49, f::kAlternate)},
      {"the default written out", R"({"modifiers":["option"],"keycode":49})", keyChord(49, f::kAlternate)},
      {"explicit key kind", R"({"modifiers":["shift"],"kind":"key","keycode":0})", keyChord(0, f::kShift)},
      {"no modifiers at all", R"({"modifiers":[],"keycode":65535})", keyChord(65535, 0)},
      {"integral real key code", R"({"modifiers":["option"],"keycode":49.0})", keyChord(49, f::kAlternate)},
      {"left side only fixes both sides",
       R"({"modifiers":["command_left"],"keycode":1})",
       keyChord(1, f::kCommand, f::kLeftCommand | f::kRightCommand, f::kLeftCommand)},
      {"both sides required",
       R"({"modifiers":["shift_left","shift_right"],"keycode":1})",
       keyChord(1, f::kShift, f::kLeftShift | f::kRightShift, f::kLeftShift | f::kRightShift)},
      {"every group plain", R"({"modifiers":["control","option","shift","command"],"keycode":2})",
       keyChord(2, f::kControl | f::kAlternate | f::kShift | f::kCommand)},
      {"mouse button 3", R"({"modifiers":["option"],"kind":"mouse","button":3})",
       Chord{ChordTrigger::mouse(3), f::kAlternate, 0, 0}},
      {"mouse buttons end at 7", R"({"modifiers":[],"kind":"mouse","button":7})", Chord{ChordTrigger::mouse(7), 0, 0, 0}},
      {"modifiers alone", R"({"modifiers":["control_right"],"kind":"modifiers"})",
       Chord{ChordTrigger::modifiers(), f::kControl, f::kLeftControl | f::kRightControl, f::kRightControl}},

      {"not an object", "[1]", std::nullopt},
      {"a string", R"("option+space")", std::nullopt},
      {"null", "null", std::nullopt},
      {"modifiers missing", R"({"keycode":49})", std::nullopt},
      {"modifiers not an array", R"({"modifiers":"option","keycode":49})", std::nullopt},
      {"a modifier that is not text", R"({"modifiers":[1],"keycode":49})", std::nullopt},
      {"unknown modifier name", R"({"modifiers":["fn"],"keycode":1})", std::nullopt},
      {"modifier names are case-sensitive", R"({"modifiers":["Option"],"keycode":1})", std::nullopt},
      {"plain and side mixed", R"({"modifiers":["command","command_left"],"keycode":1})", std::nullopt},
      {"plain and right side mixed", R"({"modifiers":["option_right","option"],"keycode":1})", std::nullopt},
      {"kind not text", R"({"modifiers":["option"],"kind":1,"keycode":1})", std::nullopt},
      {"unknown kind", R"({"modifiers":["option"],"kind":"pedal","keycode":1})", std::nullopt},
      {"modifiers kind with none listed", R"({"modifiers":[],"kind":"modifiers"})", std::nullopt},
      {"key code missing", R"({"modifiers":["option"]})", std::nullopt},
      {"key code true", R"({"modifiers":["option"],"keycode":true})", std::nullopt},
      {"key code text", R"({"modifiers":["option"],"keycode":"49"})", std::nullopt},
      {"key code fraction", R"({"modifiers":["option"],"keycode":49.5})", std::nullopt},
      {"key code negative", R"({"modifiers":["option"],"keycode":-1})", std::nullopt},
      {"key code too large", R"({"modifiers":["option"],"keycode":65536})", std::nullopt},
      {"left mouse button", R"({"modifiers":["option"],"kind":"mouse","button":0})", std::nullopt},
      {"right mouse button", R"({"modifiers":["option"],"kind":"mouse","button":1})", std::nullopt},
      {"button past 7", R"({"modifiers":["option"],"kind":"mouse","button":8})", std::nullopt},
      {"button boolean", R"({"modifiers":["option"],"kind":"mouse","button":true})", std::nullopt},
      {"button missing", R"({"modifiers":["option"],"kind":"mouse"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Json> value;
    if (c.value) value = Json::parse(c.value);
    // Passes a null pointer when the case has no value, otherwise the parsed JSON.
    auto chord = Chord::parse(value ? &*value : nullptr);
    EXPECT_EQ(chord.has_value(), c.expected.has_value());
    // The chords are compared only when both exist; a mismatch in presence has already failed
    // above.
    if (chord && c.expected) {
      EXPECT_EQ(*chord, *c.expected);
    }
  }
}

TEST(ChordParse, DictateKeyIsFnUnlessAChordIsGiven) {
  // Both absence and the exact string "fn" give the fn key; "FN", the empty string, true and a
  // chord with an unknown modifier are all refused.
  EXPECT_EQ(Chord::parseDictate(nullptr), DictateKey::fn());
  Json fn = "fn";
  EXPECT_EQ(Chord::parseDictate(&fn), DictateKey::fn());
  Json chord = Json::parse(R"({"modifiers":["control"],"keycode":2})");
  EXPECT_EQ(Chord::parseDictate(&chord), DictateKey::of(keyChord(2, f::kControl)));
  for (const char* refused : {R"("FN")", R"("")", "true", R"({"modifiers":["fn"],"keycode":1})"}) {
    SCOPED_TRACE(refused);
    Json value = Json::parse(refused);
    EXPECT_FALSE(Chord::parseDictate(&value).has_value());
  }
}

TEST(ChordMatch, ComparesTheExactModifierSetAndTheFixedSides) {
  Chord optionSpace = keyChord(49, f::kAlternate);
  Chord leftCommand = keyChord(1, f::kCommand, f::kLeftCommand | f::kRightCommand, f::kLeftCommand);
  struct Case {
    const char* what;
    // A reference is enough because both chords are locals that outlive the case vector.
    const Chord& chord;
    uint64_t flags;
    bool matches;
  };
  // Caps lock, fn and numeric pad are masked out before comparing; any other extra modifier fails.
  // For leftCommand, holding both sides fails because the right bit lies inside the mask but must
  // be clear.
  const std::vector<Case> cases{
      {"option held, either side", optionSpace, f::kAlternate | f::kRightAlternate, true},
      {"caps lock, fn and numeric pad are ignored", optionSpace,
       f::kAlternate | f::kAlphaShift | f::kSecondaryFn | f::kNumericPad, true},
      {"an extra modifier", optionSpace, f::kAlternate | f::kShift, false},
      {"nothing held", optionSpace, 0, false},
      {"left command alone", leftCommand, f::kCommand | f::kLeftCommand, true},
      {"right command instead", leftCommand, f::kCommand | f::kRightCommand, false},
      {"both commands", leftCommand, f::kCommand | f::kLeftCommand | f::kRightCommand, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.chord.matches(c.flags), c.matches);
  }
}

}  // namespace
}  // namespace orvik
