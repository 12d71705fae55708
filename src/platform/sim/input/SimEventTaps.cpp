/*
 * Simulates a session event tap. Input calls build events, number them and post one block each to
 * the main queue, where deliver runs them through the taps newest first and logs the outcome under
 * the event's sequence number. The taps, held modifier flags, counters and log share one mutex,
 * which is released around every callback. SimTapPort objects keep the taps object alive and
 * remove their own entry when destroyed.
 */
#include "platform/sim/input/SimEventTaps.h"

#include "support/Clock.h"
#include "support/Queue.h"

namespace orvik::sim {

namespace type = platform::event_type;
namespace field = platform::event_field;
namespace flag = platform::event_flag;

namespace {

// The flag and the device-side bit each physical modifier key sets.
struct ModifierBits {
  // flag is the side-independent modifier bit, side is this physical key's bit, and otherSide is
  // the bit of the matching key on the opposite side.
  uint64_t flag;
  uint64_t side;
  uint64_t otherSide;
};

std::optional<ModifierBits> modifierBits(int64_t keyCode) {
  switch (keyCode) {
    // Codes 59 and 62 both set kControl but different side bits; fn (63) has no side bits.
    case 59: return ModifierBits{flag::kControl, flag::kLeftControl, flag::kRightControl};
    case 62: return ModifierBits{flag::kControl, flag::kRightControl, flag::kLeftControl};
    case 58: return ModifierBits{flag::kAlternate, flag::kLeftAlternate, flag::kRightAlternate};
    case 61: return ModifierBits{flag::kAlternate, flag::kRightAlternate, flag::kLeftAlternate};
    case 56: return ModifierBits{flag::kShift, flag::kLeftShift, flag::kRightShift};
    case 60: return ModifierBits{flag::kShift, flag::kRightShift, flag::kLeftShift};
    case 55: return ModifierBits{flag::kCommand, flag::kLeftCommand, flag::kRightCommand};
    case 54: return ModifierBits{flag::kCommand, flag::kRightCommand, flag::kLeftCommand};
    case 63: return ModifierBits{flag::kSecondaryFn, 0, 0};
    default: return std::nullopt;
  }
}

bool isNotice(uint32_t eventType) {
  return eventType == type::kTapDisabledByTimeout || eventType == type::kTapDisabledByUserInput;
}

// Types of 64 and above cannot fit in a 64-bit mask, so they never match, and the check also keeps
// the shift defined.
bool inMask(uint64_t mask, uint32_t eventType) { return eventType < 64 && (mask & (1ull << eventType)) != 0; }

}  // namespace

// The helper's handle on one tap. Destroying it removes the tap.
class SimTapPort : public platform::EventTapPort {
 public:
  SimTapPort(std::shared_ptr<SimEventTaps> taps, uint64_t id) : taps_(std::move(taps)), id_(id) {}
  ~SimTapPort() override {
    std::lock_guard lock(taps_->mutex_);
    // Erasing under the mutex lets a delivery that has already copied the id list skip the missing
    // tap.
    taps_->taps_.erase(id_);
  }
  void enable(bool on) override {
    std::lock_guard lock(taps_->mutex_);
    auto& tap = taps_->taps_.at(id_);
    tap.enabled = on;
    if (on) ++tap.enableCalls;
  }
  bool isEnabled() const override {
    std::lock_guard lock(taps_->mutex_);
    return taps_->taps_.at(id_).enabled;
  }
  void attachToMainRunLoop() override { setAttached(true); }
  void detachFromMainRunLoop() override { setAttached(false); }
  bool reserve(const std::vector<platform::TapTrigger>& triggers) override {
    std::lock_guard lock(taps_->mutex_);
    // Each reservation overwrites the previous one, and the triggers are kept even when refusal
    // makes the call return false.
    taps_->reserved_ = triggers;
    return !taps_->reservationsRefused_;
  }

 private:
  void setAttached(bool attached) {
    std::lock_guard lock(taps_->mutex_);
    taps_->taps_.at(id_).attached = attached;
  }
  std::shared_ptr<SimEventTaps> taps_;
  uint64_t id_;
};

SimEventTaps::SimEventTaps(std::shared_ptr<World> world) : world_(std::move(world)) {}

std::unique_ptr<platform::EventTapPort> SimEventTaps::createSessionTap(uint64_t eventMask,
                                                                       platform::TapCallback callback) {
  // Without granted input monitoring, or with creation set to fail, no tap is made, though the
  // failed attempt is still recorded.
  bool listenGranted = world_->permissions().inputMonitoring == platform::HIDAccess::Granted;
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!listenGranted || creationFails_) {
      world_->record("tap_create", {{"mask", eventMask}, {"created", false}});
      return nullptr;
    }
    id = nextTap_++;
    // A new tap starts disabled, detached and with no enable calls, so it sees nothing until it is
    // both enabled and attached.
    taps_[id] = Tap{eventMask, std::move(callback), false, false, 0};
  }
  world_->record("tap_create", {{"mask", eventMask}, {"created", true}});
  return std::make_unique<SimTapPort>(shared_from_this(), id);
}

platform::Event SimEventTaps::makeEvent(uint32_t eventType, std::optional<uint64_t> at) {
  platform::Event event;
  event.type = eventType;
  // Only an absent value falls back to the raw uptime clock, so an explicit 0 stays 0.
  event.timestampNs = at ? *at : support::uptimeRawNs();
  event.sourceState = platform::EventSourceState::HIDSystem;
  return event;
}

void SimEventTaps::inject(platform::Event event) {
  std::lock_guard lock(mutex_);
  queueLocked(std::move(event));
}

void SimEventTaps::keyDown(int64_t keyCode, bool autorepeat, std::optional<uint64_t> at) {
  if (auto bits = modifierBits(keyCode)) {
    platform::Event event = makeEvent(type::kFlagsChanged, at);
    {
      std::lock_guard lock(mutex_);
      // Pressing sets both the shared flag and this key's side bit; left shift, for example, gives
      // kShift|kLeftShift.
      heldFlags_ |= bits->flag | bits->side;
      event.flags = heldFlags_;
      event.fields[field::kKeyboardKeycode] = keyCode;
      queueLocked(std::move(event));
    }
    // The world is told after the lock is released, because heldFlags() locks the same
    // non-recursive mutex again.
    world_->setPhysicalFlags(heldFlags() & flag::kModifierMask);
    return;
  }
  platform::Event event = makeEvent(type::kKeyDown, at);
  event.fields[field::kKeyboardKeycode] = keyCode;
  event.fields[field::kKeyboardAutorepeat] = autorepeat ? 1 : 0;
  std::lock_guard lock(mutex_);
  event.flags = heldFlags_;
  queueLocked(std::move(event));
}

void SimEventTaps::keyUp(int64_t keyCode, std::optional<uint64_t> at) {
  if (auto bits = modifierBits(keyCode)) {
    platform::Event event = makeEvent(type::kFlagsChanged, at);
    {
      std::lock_guard lock(mutex_);
      heldFlags_ &= ~bits->side;
      // The flag stays while the key on the other side is still held.
      if (bits->side == 0 || (heldFlags_ & bits->otherSide) == 0) heldFlags_ &= ~bits->flag;
      event.flags = heldFlags_;
      event.fields[field::kKeyboardKeycode] = keyCode;
      queueLocked(std::move(event));
    }
    world_->setPhysicalFlags(heldFlags() & flag::kModifierMask);
    return;
  }
  platform::Event event = makeEvent(type::kKeyUp, at);
  event.fields[field::kKeyboardKeycode] = keyCode;
  std::lock_guard lock(mutex_);
  event.flags = heldFlags_;
  queueLocked(std::move(event));
}

void SimEventTaps::mouseDown(int64_t button, platform::Point location, std::optional<uint64_t> at) {
  mouseButton(true, button, location, at);
}

void SimEventTaps::mouseUp(int64_t button, platform::Point location, std::optional<uint64_t> at) {
  mouseButton(false, button, location, at);
}

void SimEventTaps::mouseButton(bool down, int64_t button, platform::Point location, std::optional<uint64_t> at) {
  // Buttons 0 and 1 map to left and right; every other number, negative ones included, becomes an
  // other-mouse event.
  uint32_t eventType = button == 0   ? (down ? type::kLeftMouseDown : type::kLeftMouseUp)
                       : button == 1 ? (down ? type::kRightMouseDown : type::kRightMouseUp)
                                     : (down ? type::kOtherMouseDown : type::kOtherMouseUp);
  platform::Event event = makeEvent(eventType, at);
  event.location = location;
  event.fields[field::kMouseButtonNumber] = button;
  event.fields[field::kMouseClickState] = 1;
  std::lock_guard lock(mutex_);
  event.flags = heldFlags_;
  queueLocked(std::move(event));
}

void SimEventTaps::disable(bool byTimeout) {
  platform::Event notice;
  // Notices bypass makeEvent, so their time stamp and source state keep the Event defaults.
  notice.type = byTimeout ? type::kTapDisabledByTimeout : type::kTapDisabledByUserInput;
  std::lock_guard lock(mutex_);
  queueLocked(std::move(notice));
}

void SimEventTaps::setReservationsRefused(bool refused) {
  std::lock_guard lock(mutex_);
  reservationsRefused_ = refused;
}

std::vector<platform::TapTrigger> SimEventTaps::reserved() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

void SimEventTaps::setCreationFails(bool fails) {
  std::lock_guard lock(mutex_);
  creationFails_ = fails;
}

void SimEventTaps::queueLocked(platform::Event event) {
  // Numbered and posted under one lock, so the main queue sees events in
  // sequence order whichever thread injects them.
  uint64_t sequence = ++injected_;
  uint64_t queuedAt = support::uptimeNs();
  // The block holds only a weak pointer, so an event still queued when the taps object is
  // destroyed is dropped and never logged.
  support::mainQueue().async([weak = weak_from_this(), event = std::move(event), sequence, queuedAt] {
    if (auto self = weak.lock()) self->deliver(event, sequence, queuedAt);
  });
}

void SimEventTaps::deliver(const platform::Event& event, uint64_t sequence, uint64_t queuedAt) {
  if (isNotice(event.type)) {
    deliverNotice(event);
    finish(sequence, event, "notice");
    return;
  }
  bool late = false;
  {
    std::lock_guard lock(mutex_);
    // An event is late when the time from posting to running exceeds the budget and at least one
    // live tap would have seen it; with no live tap, the delay changes nothing.
    if (timeoutBudget_ && support::uptimeNs() - queuedAt > static_cast<uint64_t>(std::chrono::nanoseconds(*timeoutBudget_).count())) {
      for (const auto& [id, tap] : taps_) {
        if (tap.attached && tap.enabled && inMask(tap.mask, event.type)) late = true;
      }
    }
  }
  if (late) {
    // The main thread kept the event waiting too long: the system disables
    // the taps, tells them so, and lets the event through without them.
    platform::Event timeout;
    timeout.type = type::kTapDisabledByTimeout;
    deliverNotice(timeout);
    // Both records reuse the event's sequence number, so one injection can produce two log
    // entries.
    finish(sequence, timeout, "notice");
    finish(sequence, event, "untapped");
    return;
  }

  std::vector<uint64_t> order;
  {
    std::lock_guard lock(mutex_);
    // Ids are copied newest first under the lock, and each tap is then rechecked, because a
    // callback may disable or remove taps while the loop runs.
    for (auto it = taps_.rbegin(); it != taps_.rend(); ++it) order.push_back(it->first);
  }
  std::string outcome = "untapped";
  platform::Event current = event;
  for (uint64_t id : order) {
    platform::TapCallback callback;
    {
      std::lock_guard lock(mutex_);
      auto it = taps_.find(id);
      if (it == taps_.end() || !it->second.attached || !it->second.enabled || !inMask(it->second.mask, event.type)) {
        continue;
      }
      callback = it->second.callback;
    }
    // The callback may call back into the tap (enable), so no lock here.
    bool passed = callback(event.type, current);
    outcome = passed ? "passed" : "swallowed";
    if (!passed) break;
  }
  // The logged event is the final modified copy; when no tap matched, the outcome stays untapped.
  finish(sequence, current, outcome);
}

void SimEventTaps::deliverNotice(const platform::Event& notice) {
  std::vector<platform::TapCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    // The system gives up on the taps at this point of the input stream;
    // every attached one hears of it, whatever its mask.
    for (auto it = taps_.rbegin(); it != taps_.rend(); ++it) {
      // Every tap is disabled, attached or not, but only attached ones get the callback, each with
      // its own copy of the notice.
      it->second.enabled = false;
      if (it->second.attached) callbacks.push_back(it->second.callback);
    }
  }
  for (auto& callback : callbacks) {
    platform::Event copy = notice;
    callback(notice.type, copy);
  }
}

void SimEventTaps::finish(uint64_t sequence, const platform::Event& event, const std::string& outcome) {
  std::lock_guard lock(mutex_);
  log_.push_back({sequence, event, outcome});
  // max keeps the count from moving backwards should sequences finish out of order.
  deliveredCount_ = std::max(deliveredCount_, sequence);
  delivered_.notify_all();
}

void SimEventTaps::setTimeoutBudget(std::optional<std::chrono::milliseconds> budget) {
  std::lock_guard lock(mutex_);
  timeoutBudget_ = budget;
}

std::vector<SimEventTaps::TapState> SimEventTaps::taps() const {
  std::lock_guard lock(mutex_);
  std::vector<TapState> states;
  for (const auto& [id, tap] : taps_) states.push_back({tap.mask, tap.enabled, tap.attached, tap.enableCalls});
  return states;
}

uint64_t SimEventTaps::heldFlags() const {
  std::lock_guard lock(mutex_);
  return heldFlags_;
}

std::vector<TapDelivery> SimEventTaps::deliveries() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void SimEventTaps::clearDeliveries() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

bool SimEventTaps::waitDelivered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The target is fixed when the call starts, so events injected during the wait are not waited
  // for.
  uint64_t target = injected_;
  return delivered_.wait_for(lock, timeout, [&] { return deliveredCount_ >= target; });
}

}  // namespace orvik::sim
