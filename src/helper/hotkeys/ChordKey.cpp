/*
 * Tracks whether one hot key is held and whether anything else happened during the press, writing
 * one JSON line per change through the sink with EventStamp. begin, release and tapInterrupted
 * move between idle and down. taint marks a press at most once. emit puts the name before each
 * suffix. keyDown, mouse and flagsChanged take raw events and report whether to swallow them;
 * setChord ends a held press when the chord actually changes.
 */
#include "helper/hotkeys/ChordKey.h"

#include "helper/hotkeys/EventStamp.h"

namespace orvik {

using support::Json;
namespace field = platform::event_field;

ChordKey::ChordKey(std::string name, Chord chord, LineSink sink)
    : name_(std::move(name)), chord_(chord), sink_(std::move(sink)) {}

void ChordKey::setChord(const Chord& chord) {
  // An equal chord does nothing, so sending the same setting again leaves a held press alone.
  if (chord == chord_) return;
  chord_ = chord;
  if (isDown_) {
    // State is reset before the line goes out; this "up" carries no event time stamp.
    isDown_ = tainted_ = false;
    emit(".up", {{"clean", false}}, std::nullopt);
  }
}

bool ChordKey::keyDown(const platform::Event& event) {
  int64_t key = event.field(field::kKeyboardKeycode);
  // Any other key or kind while held taints the press; events that are not the trigger are never
  // swallowed.
  if (chord_.trigger.kind != ChordTrigger::Kind::Key || key != chord_.trigger.code) {
    if (isDown_) taint();
    return false;
  }
  // A press starts only on a non-repeat key-down whose flags match the chord exactly.
  if (!isDown_ && event.field(field::kKeyboardAutorepeat) == 0 && chord_.matches(event.flags)) begin(event);
  // Auto-repeats of a held chord key are swallowed too.
  return isDown_;
}

bool ChordKey::mouse(const platform::Event& event, bool down) {
  int64_t button = event.field(field::kMouseButtonNumber);
  if (chord_.trigger.kind != ChordTrigger::Kind::Mouse || button != chord_.trigger.code) {
    if (down && isDown_) taint();
    return false;
  }
  // Button up of the trigger ends a press, clean unless tainted, and is swallowed only if a press
  // was active.
  if (!down) {
    bool wasDown = isDown_;
    release(!tainted_, event);
    return wasDown;
  }
  // A repeated down of the held button is swallowed without a second ".down".
  if (isDown_) return true;
  if (chord_.matches(event.flags)) begin(event);
  return isDown_;
}

void ChordKey::flagsChanged(const platform::Event& event) {
  // Only a modifiers-only trigger starts here: one of the chord's keys must go down and the whole
  // set must match, as when option goes down while control is held for control+option.
  if (!isDown_) {
    if (chord_.trigger.kind == ChordTrigger::Kind::Modifiers && chord_.modifierPressed(event) &&
        chord_.matches(event.flags)) {
      begin(event);
    }
    return;
  }
  uint64_t flags = event.flags;
  // A required key was let go: the press ends, whatever the trigger.
  if ((flags & chord_.modifiers) != chord_.modifiers || (flags & chord_.sideBits) != chord_.sideBits) {
    release(!tainted_, event);
    return;
  }
  if (!chord_.matches(flags)) taint();
}

void ChordKey::release(bool clean, const std::optional<platform::Event>& event) {
  // With no press active nothing is emitted, so a second release is harmless.
  if (!isDown_) return;
  isDown_ = tainted_ = false;
  emit(".up", {{"clean", clean}}, event);
}

void ChordKey::tapInterrupted() {
  if (!isDown_) return;
  isDown_ = tainted_ = false;
  emit(".up", {{"clean", false}}, std::nullopt);
}

void ChordKey::begin(const platform::Event& event) {
  isDown_ = true;
  tainted_ = false;
  emit(".down", Json::object(), event);
}

void ChordKey::taint() {
  // At most one ".taint" line per press; begin and every ending reset the flag.
  if (tainted_) return;
  tainted_ = true;
  emit(".taint", Json::object(), std::nullopt);
}

void ChordKey::emit(const char* suffix, Json extra, const std::optional<platform::Event>& event) {
  // The full event name is the hot key's name followed by the suffix, written into the extra
  // object before stamping.
  extra["event"] = name_ + suffix;
  sink_(EventStamp::line(std::move(extra), event));
}

}  // namespace orvik
