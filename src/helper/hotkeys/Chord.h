#pragma once
// A hot-key description: what triggers it (a key, an extra mouse button, or
// a set of modifier keys alone) and the exact modifiers that must be held,
// optionally tied to the left or right key of each modifier.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Events.h"
#include "support/Json.h"

namespace orvik {

struct ChordTrigger {
  enum class Kind { Key, Mouse, Modifiers };
  Kind kind = Kind::Key;
  int64_t code = 0;  // key code (Key) or mouse button number (Mouse); 0 for Modifiers

  static ChordTrigger key(int64_t keyCode) { return {Kind::Key, keyCode}; }
  static ChordTrigger mouse(int64_t button) { return {Kind::Mouse, button}; }
  static ChordTrigger modifiers() { return {Kind::Modifiers, 0}; }
  bool operator==(const ChordTrigger&) const = default;
};

struct DictateKey;

struct Chord {
  ChordTrigger trigger;
  uint64_t modifiers = 0;  // exact subset of shift, control, option, command flags
  uint64_t sideMask = 0;   // device-side bits the chord cares about
  uint64_t sideBits = 0;   // the values those bits must have

  bool operator==(const Chord&) const = default;

  // One modifier group of the request vocabulary.
  struct Group {
    const char* name;
    uint64_t flag;
    uint64_t leftBit;
    uint64_t rightBit;
  };
  static const std::array<Group, 4>& groups();

  // The flag and side bit a physical modifier key sets, by key code.
  struct ModifierKey {
    uint64_t flag;
    uint64_t side;
  };
  static std::optional<ModifierKey> modifierKey(int64_t keyCode);

  // Option+Space, no side constraint.
  static Chord defaultCompose();

  // The "compose" (or "dictate") field of a "keys" request; nullptr when the
  // field is absent. None when the value does not describe a chord.
  static std::optional<Chord> parse(const support::Json* value);
  // The "dictate" field: absent or "fn" is the fn key, anything else a chord.
  static std::optional<DictateKey> parseDictate(const support::Json* value);

  // The held modifier set is exactly this chord's, sides included. Caps lock,
  // fn and the numeric-pad bit are ignored.
  bool matches(uint64_t flags) const;
  // For a flags-changed event: one of this chord's modifier keys went down.
  bool modifierPressed(const platform::Event& event) const;
};

struct DictateKey {
  enum class Kind { Fn, Chord };
  Kind kind = Kind::Fn;
  orvik::Chord chord;  // meaningful for Kind::Chord

  static DictateKey fn() { return {}; }
  static DictateKey of(const orvik::Chord& c) { return {Kind::Chord, c}; }
  bool operator==(const DictateKey&) const = default;
};

}  // namespace orvik
