#include "helper/hotkeys/KeyTap.h"

#include "helper/hotkeys/EventStamp.h"
#include "helper/protocol/Output.h"
#include "helper/protocol/Refusal.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"

namespace orvik {

using support::Json;
namespace type = platform::event_type;
namespace field = platform::event_field;
namespace flag = platform::event_flag;

KeyTap& KeyTap::shared() {
  // Never destroyed: the tap, once installed, lives until the process ends.
  static KeyTap* instance = new KeyTap([](const Json& line) { Output::line(line); });
  return *instance;
}

KeyTap::KeyTap(LineSink sink) : sink_(std::move(sink)), composeKey_("compose", Chord::defaultCompose(), sink_) {}

KeyTap::~KeyTap() = default;

Json KeyTap::arm(const Chord& compose, const DictateKey& dictate) {
  composeKey_.setChord(compose);
  if (dictate.kind == DictateKey::Kind::Fn) {
    if (dictateKey_) dictateKey_->tapInterrupted();
    dictateKey_.reset();
  } else {
    endFnPress();
    if (dictateKey_) {
      dictateKey_->setChord(dictate.chord);
    } else {
      dictateKey_.emplace("dictate", dictate.chord, sink_);
    }
  }
  if (tap_) return reserveTriggers();

  auto& permissions = platform::get<platform::Permissions>();
  if (!permissions.accessibilityTrusted()) throw Refusal{"accessibility_denied"};
  auto tap = platform::get<platform::EventTaps>().createSessionTap(
      eventsOfInterest, [this](uint32_t eventType, platform::Event& event) { return !handle(eventType, event); });
  if (!tap) {
    bool granted = permissions.listenEventAccess() == platform::HIDAccess::Granted;
    throw Refusal{granted ? "tap_refused" : "input_monitoring_denied"};
  }
  tap->attachToMainRunLoop();
  tap->enable(true);
  tap_ = std::move(tap);
  return reserveTriggers();
}

Json KeyTap::reserveTriggers() {
  std::vector<platform::TapTrigger> triggers;
  for (const ChordKey* key : {static_cast<const ChordKey*>(&composeKey_), dictateKey()}) {
    if (!key) continue;
    const Chord& chord = key->chord();
    if (chord.trigger.kind == ChordTrigger::Kind::Key) {
      triggers.push_back({platform::TapTrigger::Kind::Key, chord.trigger.code, chord.modifiers});
    } else if (chord.trigger.kind == ChordTrigger::Kind::Mouse) {
      triggers.push_back({platform::TapTrigger::Kind::MouseButton, chord.trigger.code, chord.modifiers});
    }
  }
  if (!tap_->reserve(triggers)) throw Refusal{"tap_refused"};
  return {{"ok", true}};
}

void KeyTap::suspend(bool on) {
  suspended_ = on;
  endFnPress();
  composeKey_.tapInterrupted();
  if (dictateKey_) dictateKey_->tapInterrupted();
}

bool KeyTap::handle(uint32_t eventType, const platform::Event& event) {
  // A hot key's trigger stays swallowed up to its up, even after the chord
  // ended or while suspended.
  if (eventType == type::kOtherMouseUp) {
    int64_t button = event.field(field::kMouseButtonNumber);
    if (swallowedButtons_.erase(button) != 0) {
      for (ChordKey* key : {&composeKey_, dictateKey_ ? &*dictateKey_ : nullptr}) {
        if (key && key->chord().trigger == ChordTrigger::mouse(button) && key->isDown()) {
          key->release(!key->tainted(), event);
        }
      }
      return true;
    }
  } else if (eventType == type::kKeyUp) {
    int64_t key = event.field(field::kKeyboardKeycode);
    if (swallowedKeys_.erase(key) != 0) {
      releaseKeyChords(key, event);
      return true;
    }
  }

  if (eventType == type::kTapDisabledByTimeout || eventType == type::kTapDisabledByUserInput) {
    if (tap_) tap_->enable(true);
    endFnPress();
    composeKey_.tapInterrupted();
    if (dictateKey_) dictateKey_->tapInterrupted();
    return false;
  }
  if (suspended_) return false;

  switch (eventType) {
    case type::kLeftMouseDown:
    case type::kRightMouseDown:
    case type::kOtherMouseDown: {
      // Both hot keys are asked: each may need to note a taint.
      bool swallow = composeKey_.mouse(event, true);
      if (dictateKey_ && dictateKey_->mouse(event, true)) swallow = true;
      if (swallow) {
        swallowedButtons_.insert(event.field(field::kMouseButtonNumber));
        return true;
      }
      sink_({{"event", "click"}, {"x", event.location.x}, {"y", event.location.y}});
      return false;
    }
    case type::kKeyDown: {
      int64_t key = event.field(field::kKeyboardKeycode);
      if (fnDown_ && !tainted_) {
        tainted_ = true;
        sink_({{"event", "dictate.taint"}});
      }
      bool swallow = composeKey_.keyDown(event);
      if (dictateKey_ && dictateKey_->keyDown(event)) swallow = true;
      // An auto-repeat of a key that started a chord which has since ended.
      if (!swallow && swallowedKeys_.count(key) != 0) swallow = true;
      if (swallow) swallowedKeys_.insert(key);
      return swallow;
    }
    case type::kKeyUp:
      releaseKeyChords(event.field(field::kKeyboardKeycode), event);
      return false;
    case type::kFlagsChanged: {
      composeKey_.flagsChanged(event);
      if (dictateKey_) {
        dictateKey_->flagsChanged(event);
        return false;
      }
      bool fn = (event.flags & flag::kSecondaryFn) != 0;
      if (fn && !fnDown_) {
        fnDown_ = true;
        tainted_ = false;
        emit({{"event", "dictate.down"}}, event);
      } else if (!fn && fnDown_) {
        bool clean = !tainted_;
        fnDown_ = tainted_ = false;
        emit({{"event", "dictate.up"}, {"clean", clean}}, event);
      }
      if ((event.flags & flag::kModifierMask) != 0 && fnDown_ && !tainted_) {
        tainted_ = true;
        sink_({{"event", "dictate.taint"}});
      }
      return false;
    }
    default:
      return false;
  }
}

void KeyTap::endFnPress() {
  if (!fnDown_) return;
  fnDown_ = tainted_ = false;
  sink_({{"event", "dictate.up"}, {"clean", false}});
}

void KeyTap::releaseKeyChords(int64_t key, const platform::Event& event) {
  for (ChordKey* chordKey : {&composeKey_, dictateKey_ ? &*dictateKey_ : nullptr}) {
    if (chordKey && chordKey->chord().trigger == ChordTrigger::key(key)) chordKey->release(!chordKey->tainted(), event);
  }
}

void KeyTap::emit(Json line, const std::optional<platform::Event>& event) { sink_(EventStamp::line(std::move(line), event)); }

}  // namespace orvik
