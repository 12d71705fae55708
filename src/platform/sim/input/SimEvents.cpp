/*
 * Builds synthetic mouse, keyboard and scroll events and records posted events in the world's log
 * instead of delivering them. Each creator first calls creationFails. It counts creations per kind
 * in the world's "event_creations" extra and fails the ones listed under "event_failures", in
 * which case the creator returns no event. Posting turns the event into JSON with describe and
 * records it under "event" with the target pid or tap location.
 */
#include "platform/sim/input/SimEvents.h"

namespace orvik::sim {

bool SimEvents::creationFails(const char* kind) {
  // The world mutex covers both the counter update and the failure lookup, so concurrent creations
  // of one kind each get a distinct count.
  std::lock_guard lock(world_->mutex());
  auto& counters = world_->extra("event_creations");
  if (!counters.is_object()) counters = nlohmann::json::object();
  // Counting starts at 1 and rises on every call, failing or not. With "event_failures": {"mouse":
  // [2]}, the first mouse creation counts 1 and succeeds, the second counts 2 and returns no
  // event, and the third succeeds.
  int n = counters.value(kind, 0) + 1;
  counters[kind] = n;
  const auto& failures = world_->extra("event_failures");
  // Without a failure list for this kind nothing fails, though the creation is still counted.
  if (!failures.is_object() || !failures.contains(kind)) return false;
  for (const auto& at : failures[kind]) {
    // Entries that are not integers are skipped.
    if (at.is_number_integer() && at.get<int>() == n) return true;
  }
  return false;
}

std::optional<platform::Event> SimEvents::mouseEvent(platform::EventSourceState source, uint32_t type,
                                                     platform::Point location, uint32_t button) {
  if (creationFails("mouse")) return std::nullopt;
  platform::Event event;
  event.type = type;
  event.location = location;
  event.sourceState = source;
  event.fields[platform::event_field::kMouseButtonNumber] = button;
  return event;
}

std::optional<platform::Event> SimEvents::keyboardEvent(platform::EventSourceState source, uint16_t keyCode,
                                                        bool keyDown) {
  if (creationFails("keyboard")) return std::nullopt;
  platform::Event event;
  event.type = keyDown ? platform::event_type::kKeyDown : platform::event_type::kKeyUp;
  event.sourceState = source;
  event.fields[platform::event_field::kKeyboardKeycode] = keyCode;
  return event;
}

std::optional<platform::Event> SimEvents::scrollWheelEvent(platform::EventSourceState source, platform::ScrollUnit unit,
                                                           uint32_t wheelCount, int32_t wheel1, int32_t wheel2) {
  if (creationFails("scroll")) return std::nullopt;
  platform::Event event;
  event.type = platform::event_type::kScrollWheel;
  event.sourceState = source;
  event.scrollUnit = unit;
  event.wheelCount = wheelCount;
  event.fields[platform::event_field::kScrollDeltaAxis1] = wheel1;
  event.fields[platform::event_field::kScrollDeltaAxis2] = wheel2;
  return event;
}

namespace {

nlohmann::json describe(const platform::Event& event) {
  nlohmann::json fields = nlohmann::json::object();
  // JSON object keys must be strings, so each numeric field key is written as its decimal text.
  for (const auto& [key, value] : event.fields) fields[std::to_string(key)] = value;
  return {{"type", event.type},
          {"x", event.location.x},
          {"y", event.location.y},
          {"flags", event.flags},
          {"fields", fields},
          {"scroll_unit", static_cast<uint32_t>(event.scrollUnit)},
          {"wheel_count", event.wheelCount},
          {"source", static_cast<int32_t>(event.sourceState)}};
}

}  // namespace

void SimEvents::postToPid(pid_t pid, const platform::Event& event) {
  auto detail = describe(event);
  detail["pid"] = pid;
  world_->record("event", std::move(detail));
}

void SimEvents::post(platform::TapLocation location, const platform::Event& event) {
  auto detail = describe(event);
  detail["tap"] = static_cast<uint32_t>(location);
  world_->record("event", std::move(detail));
}

// The source state is ignored, so every source sees the same physical flags of the world.
uint64_t SimEvents::flagsState(platform::EventSourceState) { return world_->physicalFlags(); }

}  // namespace orvik::sim
