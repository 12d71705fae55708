/*
 * Runs ChordKey through scripted scenarios, one key per scenario. Each step builds a
 * platform::Event with the step's held flags and a time stamp that rises by one per step, then
 * calls one of keyDown, flagsChanged, mouse, release, tapInterrupted or setChord. The step is then
 * checked for whether the event was swallowed and which lines the key wrote, each reduced to a
 * short text by summary(). A second test shows that down and up lines copy the event's own time
 * stamp into at_ns and leave at_ns out when the stamp is zero.
 */
#include "helper/hotkeys/ChordKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvik {
namespace {

using support::Json;
namespace f = platform::event_flag;
namespace field = platform::event_field;

// Each value picks which ChordKey call a step makes; Repeat is a key-down with the autorepeat
// field set, and Release calls release with clean set to the key's current untainted state.
enum class Op { KeyDown, Repeat, Flags, MouseDown, MouseUp, Release, Interrupt, SetChord };

struct Step {
  Op op;
  int64_t code = 0;    // key code or button
  uint64_t flags = 0;  // held flags at this event
  bool swallow = false;
  // Only the lines written during this step, since the collected lines are cleared before every
  // step.
  std::vector<std::string> lines;  // "compose.down@", "compose.up clean@", "compose.up dirty", "compose.taint"
};

struct Scenario {
  const char* what;
  Chord chord;
  std::vector<Step> steps;
  // Dereferenced without a check when a step is SetChord, so any scenario using that step must set
  // it.
  std::optional<Chord> replacement = std::nullopt;  // for Op::SetChord
};

// "<event>[ clean| dirty][@]" — '@' when the line carries "at_ns".
std::string summary(const Json& line) {
  std::string text = line.at("event").get<std::string>();
  if (line.contains("clean")) text += line["clean"].get<bool>() ? " clean" : " dirty";
  if (line.contains("at_ns")) text += "@";
  return text;
}

Chord chordOf(const char* json) {
  Json value = Json::parse(json);
  // The optional is dereferenced unchecked, so callers must pass only JSON that parses as a chord.
  return *Chord::parse(&value);
}

TEST(ChordKeyTransitions, FollowTheStateMachine) {
  // Each constant pairs the general modifier flag with its side bit, as both are present when a
  // real sided key is held.
  const uint64_t leftOption = f::kAlternate | f::kLeftAlternate;
  const uint64_t leftCommand = f::kCommand | f::kLeftCommand;
  const uint64_t rightCommand = f::kCommand | f::kRightCommand;
  const uint64_t leftControl = f::kControl | f::kLeftControl;
  // In the first scenario, space (49) with left Option starts the press and is swallowed; key 40
  // taints it once and a second 40 adds nothing; the auto-repeat of space is swallowed silently;
  // the release writes a dirty up and a second release writes nothing.
  const std::vector<Scenario> scenarios{
      {"option+space: down, one taint, tainted up",
       Chord::defaultCompose(),
       {{Op::Flags, 58, leftOption, false, {}},
        {Op::KeyDown, 49, leftOption, true, {"compose.down@"}},
        {Op::KeyDown, 40, leftOption, false, {"compose.taint"}},
        {Op::KeyDown, 40, leftOption, false, {}},
        {Op::Repeat, 49, leftOption, true, {}},
        {Op::Release, 49, leftOption, false, {"compose.up dirty@"}},
        {Op::Release, 49, leftOption, false, {}}}},
      {"an inexact modifier set starts nothing",
       Chord::defaultCompose(),
       {{Op::KeyDown, 49, leftOption | f::kShift, false, {}}, {Op::KeyDown, 49, 0, false, {}}}},
      {"an auto-repeat never starts a press",
       Chord::defaultCompose(),
       {{Op::Repeat, 49, leftOption, false, {}}, {Op::KeyDown, 49, leftOption, true, {"compose.down@"}}}},
      {"releasing the modifier first ends the press cleanly",
       Chord::defaultCompose(),
       {{Op::KeyDown, 49, leftOption, true, {"compose.down@"}},
        {Op::Flags, 58, 0, false, {"compose.up clean@"}},
        {Op::Release, 49, 0, false, {}}}},
      {"an added modifier taints, letting it go keeps the press",
       Chord::defaultCompose(),
       {{Op::KeyDown, 49, leftOption, true, {"compose.down@"}},
        {Op::Flags, 56, leftOption | f::kShift | f::kLeftShift, false, {"compose.taint"}},
        {Op::Flags, 56, leftOption, false, {}},
        {Op::Release, 49, leftOption, false, {"compose.up dirty@"}}}},
      {"left command alone: right command neither starts nor counts",
       chordOf(R"({"modifiers":["command_left"],"kind":"modifiers"})"),
       {{Op::Flags, 54, rightCommand, false, {}},
        {Op::Flags, 54, 0, false, {}},
        {Op::Flags, 55, leftCommand, false, {"compose.down@"}},
        {Op::Flags, 54, leftCommand | f::kRightCommand, false, {"compose.taint"}},
        {Op::Flags, 55, rightCommand, false, {"compose.up dirty@"}}}},
      {"a modifiers chord ends cleanly and is tainted by any key",
       chordOf(R"({"modifiers":["control"],"kind":"modifiers"})"),
       {{Op::Flags, 59, leftControl, false, {"compose.down@"}},
        {Op::Flags, 59, 0, false, {"compose.up clean@"}},
        {Op::Flags, 59, leftControl, false, {"compose.down@"}},
        {Op::KeyDown, 40, leftControl, false, {"compose.taint"}},
        {Op::Flags, 59, 0, false, {"compose.up dirty@"}}}},
      {"a modifier key outside the chord does not start it",
       chordOf(R"({"modifiers":["control"],"kind":"modifiers"})"),
       {{Op::Flags, 56, leftControl | f::kShift | f::kLeftShift, false, {}}}},
      {"mouse chord: swallowed from down to up, other buttons taint",
       chordOf(R"({"modifiers":["option"],"kind":"mouse","button":3})"),
       {{Op::MouseDown, 3, 0, false, {}},
        {Op::MouseUp, 3, 0, false, {}},
        {Op::MouseDown, 3, leftOption, true, {"compose.down@"}},
        {Op::MouseDown, 3, leftOption, true, {}},
        {Op::MouseDown, 0, leftOption, false, {"compose.taint"}},
        {Op::MouseUp, 4, leftOption, false, {}},
        {Op::MouseUp, 3, leftOption, true, {"compose.up dirty@"}},
        {Op::MouseUp, 3, leftOption, false, {}}}},
      {"tap interruption releases once, without a time stamp",
       Chord::defaultCompose(),
       {{Op::KeyDown, 49, leftOption, true, {"compose.down@"}},
        {Op::Interrupt, 0, 0, false, {"compose.up dirty"}},
        {Op::Interrupt, 0, 0, false, {}},
        {Op::Release, 49, leftOption, false, {}}}},
      {"a new chord releases a held press; the same chord does nothing",
       Chord::defaultCompose(),
       {{Op::KeyDown, 49, leftOption, true, {"compose.down@"}},
        {Op::SetChord, 0, 0, false, {"compose.up dirty"}},
        {Op::SetChord, 0, 0, false, {}}},
       chordOf(R"({"modifiers":["control"],"keycode":49})")},
      {"setting the same chord keeps a held press",
       Chord::defaultCompose(),
       {{Op::KeyDown, 49, leftOption, true, {"compose.down@"}},
        {Op::SetChord, 0, 0, false, {}},
        {Op::Release, 49, leftOption, false, {"compose.up clean@"}}},
       Chord::defaultCompose()},
  };

  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    std::vector<Json> written;
    // "compose" becomes the prefix of every event name; the callback collects each written line
    // for the current step.
    ChordKey key("compose", scenario.chord, [&](const Json& line) { written.push_back(line); });
    // The clock starts at 1000 and is incremented before use, so every event carries a nonzero
    // stamp and down and up lines gain the '@' of at_ns.
    uint64_t time = 1000;
    int index = 0;
    for (const auto& step : scenario.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      written.clear();
      platform::Event event;
      event.flags = step.flags;
      event.timestampNs = ++time;
      // Only keyDown and mouse report swallowing; the other calls leave this false, so their steps
      // must expect false.
      bool swallowed = false;
      switch (step.op) {
        case Op::KeyDown:
        case Op::Repeat:
          event.fields[field::kKeyboardKeycode] = step.code;
          // The autorepeat field is what tells Repeat from KeyDown; a repeat alone never starts a
          // press.
          event.fields[field::kKeyboardAutorepeat] = step.op == Op::Repeat;
          swallowed = key.keyDown(event);
          break;
        case Op::Flags:
          event.fields[field::kKeyboardKeycode] = step.code;
          key.flagsChanged(event);
          break;
        case Op::MouseDown:
        case Op::MouseUp:
          event.fields[field::kMouseButtonNumber] = step.code;
          swallowed = key.mouse(event, step.op == Op::MouseDown);
          break;
        case Op::Release:
          // clean is passed as the opposite of tainted(), so a release after any taint writes "up
          // dirty".
          key.release(!key.tainted(), event);
          break;
        case Op::Interrupt:
          key.tapInterrupted();
          break;
        case Op::SetChord:
          key.setChord(*scenario.replacement);
          break;
      }
      EXPECT_EQ(swallowed, step.swallow);
      std::vector<std::string> lines;
      for (const auto& line : written) lines.push_back(summary(line));
      EXPECT_EQ(lines, step.lines);
    }
  }
}

TEST(ChordKeyTransitions, TimeStampIsTheEventsOwn) {
  std::vector<Json> written;
  ChordKey key("dictate", Chord::defaultCompose(), [&](const Json& line) { written.push_back(line); });
  platform::Event event;
  event.flags = f::kAlternate;
  event.fields[field::kKeyboardKeycode] = 49;
  // A large stamp is copied unchanged into the down line's at_ns.
  event.timestampNs = 123456789012345ull;
  key.keyDown(event);
  // With a zero stamp, the up line has no at_ns field at all, as written[1] shows.
  event.timestampNs = 0;  // a synthetic event without a time stamp
  key.release(true, event);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], (Json{{"event", "dictate.down"}, {"at_ns", 123456789012345ull}}));
  EXPECT_EQ(written[1], (Json{{"event", "dictate.up"}, {"clean", true}}));
}

}  // namespace
}  // namespace orvik
