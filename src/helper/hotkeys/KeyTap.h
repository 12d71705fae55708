#pragma once
// The session-wide keyboard and mouse listener behind the two hot keys
// ("compose" and "dictate"). It swallows a hot key's events from its down to
// its up, reports fn dictation when the dictate key is fn, reports clicks no
// hot key claims, and survives the system disabling the tap.
//
// Main thread only: the tap delivers on the main run loop, and "keys" and
// "keys-suspend" run there.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "helper/hotkeys/Chord.h"
#include "helper/hotkeys/ChordKey.h"
#include "platform/Events.h"
#include "support/Json.h"

namespace orvik {

class KeyTap {
 public:
  // Flags changed, key down/up, left and right mouse down, other mouse
  // down/up. Left and right mouse-ups are not tapped.
  static constexpr uint64_t eventsOfInterest =
      (1ull << 12) | (1ull << 10) | (1ull << 11) | (1ull << 1) | (1ull << 3) | (1ull << 25) | (1ull << 26);

  // The process's instance, created on first use, writing with Output::line.
  static KeyTap& shared();

  explicit KeyTap(LineSink sink);
  ~KeyTap();
  KeyTap(const KeyTap&) = delete;
  KeyTap& operator=(const KeyTap&) = delete;

  // Sets both hot keys, then installs the tap if there is none yet.
  // {"ok": true}, or a refusal: "accessibility_denied",
  // "input_monitoring_denied", "tap_refused". The chords change even when
  // the tap cannot be installed.
  support::Json arm(const Chord& compose, const DictateKey& dictate);
  // Pauses (or resumes) the hot keys; a held hot key is reported released.
  void suspend(bool on);
  // One tapped event; true when it is to be swallowed.
  bool handle(uint32_t type, const platform::Event& event);

  bool armed() const { return tap_ != nullptr; }
  const ChordKey& composeKey() const { return composeKey_; }
  const ChordKey* dictateKey() const { return dictateKey_ ? &*dictateKey_ : nullptr; }

 private:
  // Claims the key and button triggers of both hot keys on the tap:
  // {"ok": true}, or "tap_refused" when another client holds one.
  support::Json reserveTriggers();
  void endFnPress();  // "dictate.up", not clean, when fn is held
  void releaseKeyChords(int64_t key, const platform::Event& event);
  void emit(support::Json line, const std::optional<platform::Event>& event);

  LineSink sink_;
  std::unique_ptr<platform::EventTapPort> tap_;
  ChordKey composeKey_;
  std::optional<ChordKey> dictateKey_;
  bool fnDown_ = false;
  bool tainted_ = false;
  bool suspended_ = false;
  std::set<int64_t> swallowedKeys_;
  std::set<int64_t> swallowedButtons_;
};

}  // namespace orvik
