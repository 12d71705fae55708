/*
 * Reads hot-key chords from request JSON and tests event modifier flags against them. parse checks
 * the modifier names against the four groups from groups() and reads the trigger kind and its
 * number through integerIn. It then folds the names into each group's flag, side mask and side
 * bits. parseDictate wraps parse for the fn-or-chord field. matches and modifierPressed compare
 * live event flags with those fields, and modifierKey maps a physical modifier key code to its
 * flag and side bit.
 */
#include "helper/hotkeys/Chord.h"

#include <cmath>
#include <set>

#include "support/IntegerConversion.h"

namespace orvik {

using platform::event_flag::kModifierMask;
using support::Json;

namespace {

// A JSON number (never a boolean) with an exact integer value in lo…hi.
std::optional<int64_t> integerIn(const Json& object, const char* key, int64_t lo, int64_t hi) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  // Integers are compared in their own type, so an unsigned value such as 2^63 is range-checked as
  // unsigned rather than converted first.
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      auto u = it->get<uint64_t>();
      if (u < static_cast<uint64_t>(lo) || u > static_cast<uint64_t>(hi)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    auto i = it->get<int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  // A non-integer JSON number is accepted only when support::exactInteger yields a value, which is
  // then range-checked like the others.
  auto whole = support::exactInteger<int64_t>(value);
  if (!whole || *whole < lo || *whole > hi) return std::nullopt;
  return whole;
}

}  // namespace

const std::array<Chord::Group, 4>& Chord::groups() {
  namespace f = platform::event_flag;
  // Built once on first call. Adding "_left" or "_right" to a group name gives its side-specific
  // spelling, for example "option_left".
  static const std::array<Group, 4> table{{
      {"control", f::kControl, f::kLeftControl, f::kRightControl},
      {"option", f::kAlternate, f::kLeftAlternate, f::kRightAlternate},
      {"shift", f::kShift, f::kLeftShift, f::kRightShift},
      {"command", f::kCommand, f::kLeftCommand, f::kRightCommand},
  }};
  return table;
}

std::optional<Chord::ModifierKey> Chord::modifierKey(int64_t keyCode) {
  namespace f = platform::event_flag;
  // Each of the eight physical modifier key codes maps to its group flag and its own side bit; any
  // other code gives none, which modifierPressed treats as no press.
  switch (keyCode) {
    case 59: return ModifierKey{f::kControl, f::kLeftControl};
    case 62: return ModifierKey{f::kControl, f::kRightControl};
    case 58: return ModifierKey{f::kAlternate, f::kLeftAlternate};
    case 61: return ModifierKey{f::kAlternate, f::kRightAlternate};
    case 56: return ModifierKey{f::kShift, f::kLeftShift};
    case 60: return ModifierKey{f::kShift, f::kRightShift};
    case 55: return ModifierKey{f::kCommand, f::kLeftCommand};
    case 54: return ModifierKey{f::kCommand, f::kRightCommand};
    default: return std::nullopt;
  }
}

Chord Chord::defaultCompose() { return {ChordTrigger::key(49), platform::event_flag::kAlternate, 0, 0}; }

std::optional<Chord> Chord::parse(const Json* value) {
  // An absent field gives the default chord; a present value that is not an object is invalid.
  if (!value) return defaultCompose();
  if (!value->is_object()) return std::nullopt;
  auto list = value->find("modifiers");
  if (list == value->end() || !list->is_array()) return std::nullopt;
  // A set, so a repeated name counts once: ["shift", "shift"] equals ["shift"]. An empty list is
  // allowed except for a modifiers-only trigger.
  std::set<std::string> names;
  for (const auto& item : *list) {
    if (!item.is_string()) return std::nullopt;
    names.insert(item.get<std::string>());
  }
  // Each name must be a group name alone or with "_left" or "_right"; one unknown name rejects the
  // whole chord.
  for (const auto& name : names) {
    bool known = false;
    for (const auto& group : groups()) {
      std::string plain = group.name;
      if (name == plain || name == plain + "_left" || name == plain + "_right") known = true;
    }
    if (!known) return std::nullopt;
  }

  Chord chord;
  // kind defaults to "key" when absent, but must be a string when present.
  std::string kind = "key";
  if (auto it = value->find("kind"); it != value->end()) {
    if (!it->is_string()) return std::nullopt;
    kind = it->get<std::string>();
  }
  if (kind == "modifiers") {
    if (names.empty()) return std::nullopt;
    chord.trigger = ChordTrigger::modifiers();
  } else if (kind == "mouse") {
    // Mouse buttons are accepted only in 2…7, key codes only in 0…65535.
    auto button = integerIn(*value, "button", 2, 7);
    if (!button) return std::nullopt;
    chord.trigger = ChordTrigger::mouse(*button);
  } else if (kind == "key") {
    auto keyCode = integerIn(*value, "keycode", 0, 65535);
    if (!keyCode) return std::nullopt;
    chord.trigger = ChordTrigger::key(*keyCode);
  } else {
    return std::nullopt;
  }

  // Example: ["command", "shift_left"] gives modifiers Command|Shift, sideMask with both shift
  // side bits, and sideBits with only the left one. Holding right shift instead then fails
  // matches. "shift_left" together with "shift_right" requires both keys.
  for (const auto& group : groups()) {
    std::string name = group.name;
    bool plain = names.count(name) != 0;
    bool left = names.count(name + "_left") != 0;
    bool right = names.count(name + "_right") != 0;
    // A chord cannot both ignore and fix the side.
    if (plain && (left || right)) return std::nullopt;
    if (plain) chord.modifiers |= group.flag;
    if (left || right) {
      chord.modifiers |= group.flag;
      chord.sideMask |= group.leftBit | group.rightBit;
      if (left) chord.sideBits |= group.leftBit;
      if (right) chord.sideBits |= group.rightBit;
    }
  }
  return chord;
}

std::optional<DictateKey> Chord::parseDictate(const Json* value) {
  // A null pointer or the string "fn" selects fn; any other value, other strings included, goes
  // through parse, which rejects non-objects.
  if (!value || (value->is_string() && value->get_ref<const std::string&>() == "fn")) return DictateKey::fn();
  auto chord = parse(value);
  if (!chord) return std::nullopt;
  return DictateKey::of(*chord);
}

bool Chord::matches(uint64_t flags) const {
  // The held modifier set must be equal, so an extra modifier fails, and every bit in sideMask
  // must have its required value.
  return (flags & kModifierMask) == modifiers && (flags & sideMask) == sideBits;
}

bool Chord::modifierPressed(const platform::Event& event) const {
  // The key must be one of this chord's modifiers, with its group flag and its own side bit set
  // now. Letting go of left Command while right Command stays down keeps the Command flag but
  // clears the left bit, so it is not a press.
  auto key = modifierKey(event.field(platform::event_field::kKeyboardKeycode));
  if (!key) return false;
  if (!(modifiers & key->flag) || !(event.flags & key->flag)) return false;
  return (event.flags & key->side) != 0;
}

}  // namespace orvik
