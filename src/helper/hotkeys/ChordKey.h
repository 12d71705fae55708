#pragma once
// The state machine of one hot key: turns key, mouse-button and modifier
// events into "<name>.down", "<name>.up" and "<name>.taint" lines.
// Main thread only.
#include <optional>
#include <string>

#include "helper/hotkeys/Chord.h"
#include "helper/protocol/LineSink.h"
#include "platform/Events.h"
#include "support/Json.h"

namespace orvik {

class ChordKey {
 public:
  ChordKey(std::string name, Chord chord, LineSink sink);

  const std::string& name() const { return name_; }
  const Chord& chord() const { return chord_; }
  // Replacing the chord with a different one releases a held hot key
  // ("up", not clean).
  void setChord(const Chord& chord);
  bool isDown() const { return isDown_; }
  bool tainted() const { return tainted_; }

  // Each returns whether the event belongs to this hot key and is to be
  // swallowed.
  bool keyDown(const platform::Event& event);
  bool mouse(const platform::Event& event, bool down);
  void flagsChanged(const platform::Event& event);

  // Ends a press with "up" carrying "clean" and the event's time stamp.
  void release(bool clean, const std::optional<platform::Event>& event);
  // Ends a press that the tap lost track of ("up", not clean, no time stamp).
  void tapInterrupted();

 private:
  void begin(const platform::Event& event);
  void taint();
  void emit(const char* suffix, support::Json extra, const std::optional<platform::Event>& event);

  std::string name_;
  Chord chord_;
  LineSink sink_;
  bool isDown_ = false;
  bool tainted_ = false;
};

}  // namespace orvik
