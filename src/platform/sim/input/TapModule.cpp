/*
 * Exposes the simulated event taps to the platform and turns JSON control commands into key, mouse
 * and tap actions on one SimEventTaps. The world section "event_tap" sets creation failure and the
 * timeout budget at load. The command table is built once at construction. It maps each command
 * name to a handler that parses the command's fields and calls the taps, throwing
 * std::runtime_error on missing or unknown values. The read-only commands return the taps' state
 * and delivery log as JSON.
 */
#include "platform/sim/input/TapModule.h"

#include <map>
#include <stdexcept>

namespace orvik::sim {

using nlohmann::json;

namespace {

std::optional<uint64_t> timestamp(const json& command) {
  // Without "at_ns" the taps get no timestamp; a present value that is not an unsigned integer
  // makes nlohmann::json throw.
  if (!command.contains("at_ns")) return std::nullopt;
  return command["at_ns"].get<uint64_t>();
}

platform::Point location(const json& command) {
  // Missing coordinates default to 0.
  return {command.value("x", 0.0), command.value("y", 0.0)};
}

// Milliseconds, or null for none.
std::optional<std::chrono::milliseconds> budget(const json& value) {
  // A null value means no budget, so "timeout_ms": null clears the timeout.
  if (value.is_null()) return std::nullopt;
  return std::chrono::milliseconds(value.get<int64_t>());
}

json encode(const TapDelivery& delivery) {
  namespace field = platform::event_field;
  const auto& e = delivery.event;
  // Every entry has these five keys. Key and mouse fields are added only when the event carries
  // them, and coordinates only with a mouse button.
  json entry = {{"seq", delivery.sequence}, {"type", e.type}, {"flags", e.flags},
                {"at_ns", e.timestampNs}, {"outcome", delivery.outcome}};
  if (e.fields.count(field::kKeyboardKeycode)) entry["keycode"] = e.field(field::kKeyboardKeycode);
  if (e.fields.count(field::kKeyboardAutorepeat)) entry["repeat"] = e.field(field::kKeyboardAutorepeat) != 0;
  if (e.fields.count(field::kMouseButtonNumber)) {
    entry["button"] = e.field(field::kMouseButtonNumber);
    entry["x"] = e.location.x;
    entry["y"] = e.location.y;
  }
  return entry;
}

}  // namespace

TapModule::TapModule(std::shared_ptr<World> world) : taps_(std::make_shared<SimEventTaps>(std::move(world))) {}

// The platform gets the same SimEventTaps instance that taps() returns and the commands act on.
void TapModule::provide(platform::Platform& platform) { platform.provide<platform::EventTaps>(taps_); }

void TapModule::load(const json& world) {
  auto section = world.find("event_tap");
  // A world without the section leaves the taps as they are; a present section that is not an
  // object throws.
  if (section == world.end()) return;
  if (!section->is_object()) throw std::runtime_error("event_tap must be an object");
  // Each setting is optional and applied only when its key is present.
  if (section->contains("create_fails")) taps_->setCreationFails(section->at("create_fails").get<bool>());
  if (section->contains("timeout_ms")) taps_->setTimeoutBudget(budget(section->at("timeout_ms")));
}

std::optional<int64_t> TapModule::keyCode(const json& key) {
  // An integer passes through without a range check. Only strings are looked up by name, so "k"
  // gives 40, and any other type gives none.
  if (key.is_number_integer()) return key.get<int64_t>();
  if (!key.is_string()) return std::nullopt;
  static const std::map<std::string, int64_t> names{
      {"a", 0},       {"s", 1},        {"d", 2},        {"f", 3},           {"h", 4},
      {"g", 5},       {"z", 6},        {"x", 7},        {"c", 8},           {"v", 9},
      {"b", 11},      {"q", 12},       {"w", 13},       {"e", 14},          {"r", 15},
      {"y", 16},      {"t", 17},       {"o", 31},       {"u", 32},          {"i", 34},
      {"p", 35},      {"return", 36},  {"l", 37},       {"j", 38},          {"k", 40},
      {"n", 45},      {"m", 46},       {"tab", 48},     {"space", 49},      {"delete", 51},
      {"escape", 53}, {"right_command", 54}, {"command", 55}, {"shift", 56}, {"caps_lock", 57},
      {"option", 58}, {"control", 59}, {"right_shift", 60}, {"right_option", 61}, {"right_control", 62},
      {"fn", 63},
  };
  auto it = names.find(key.get<std::string>());
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::optional<json> TapModule::control(const json& command) { return commands_.run(command); }

ControlCommands TapModule::commands() {
  auto key = [](const json& command) -> int64_t {
    // Missing and unknown keys both throw, which aborts the command before any event is sent.
    if (!command.contains("key")) throw std::runtime_error("missing key");
    auto code = keyCode(command["key"]);
    if (!code) throw std::runtime_error("unknown key " + command["key"].dump());
    return *code;
  };
  // "mouse-down", "mouse-up" and "click" (a down and an up, "count" times).
  auto mouse = [this](bool down, bool up) {
    return [this, down, up](const json& command) {
      int64_t button = command.value("button", 0);
      // Only "click" reads "count". Each round sends a down then an up, so "count": 2 gives down,
      // up, down, up, all with the same location and timestamp.
      int count = down && up ? command.value("count", 1) : 1;
      for (int i = 0; i < count; ++i) {
        if (down) taps_->mouseDown(button, location(command), timestamp(command));
        if (up) taps_->mouseUp(button, location(command), timestamp(command));
      }
      return ControlCommands::ok();
    };
  };
  return {
      {"key-down",
       [this, key](const json& command) {
         taps_->keyDown(key(command), command.value("repeat", false), timestamp(command));
         return ControlCommands::ok();
       }},
      {"key-up",
       [this, key](const json& command) {
         taps_->keyUp(key(command), timestamp(command));
         return ControlCommands::ok();
       }},
      {"key-press",
       [this, key](const json& command) {
         int64_t code = key(command);
         // A count of 0 or below presses nothing. Each press is a non-repeating down followed by
         // an up with the command's timestamp.
         int count = command.value("count", 1);
         for (int i = 0; i < count; ++i) {
           taps_->keyDown(code, false, timestamp(command));
           taps_->keyUp(code, timestamp(command));
         }
         return ControlCommands::ok();
       }},
      {"mouse-down", mouse(true, false)},
      {"mouse-up", mouse(false, true)},
      {"click", mouse(true, true)},
      {"tap-event",
       [this](const json& command) {
         platform::Event event;
         // Only "type" is required. Unlike the other commands, the event is built field by field
         // from the command and injected as given.
         event.type = command.at("type").get<uint32_t>();
         event.flags = command.value("flags", uint64_t{0});
         event.timestampNs = command.value("at_ns", uint64_t{0});
         event.location = location(command);
         namespace field = platform::event_field;
         if (command.contains("keycode")) event.fields[field::kKeyboardKeycode] = command["keycode"].get<int64_t>();
         // The boolean goes into the autorepeat field, which encode reads back as true for any
         // nonzero value.
         if (command.contains("repeat")) event.fields[field::kKeyboardAutorepeat] = command["repeat"].get<bool>();
         if (command.contains("button")) event.fields[field::kMouseButtonNumber] = command["button"].get<int64_t>();
         taps_->inject(std::move(event));
         return ControlCommands::ok();
       }},
      {"tap-disable",
       [this](const json& command) {
         std::string reason = command.value("reason", std::string("timeout"));
         // The reason defaults to "timeout"; disable receives true for a timeout and false for a
         // user disable.
         if (reason != "timeout" && reason != "user") throw std::runtime_error("reason is timeout or user");
         taps_->disable(reason == "timeout");
         return ControlCommands::ok();
       }},
      {"tap-timeout",
       [this](const json& command) {
         // "ms" is required and may be null to remove the budget.
         taps_->setTimeoutBudget(budget(command.at("ms")));
         return ControlCommands::ok();
       }},
      {"tap-fail",
       [this](const json& command) {
         taps_->setCreationFails(command.at("on").get<bool>());
         return ControlCommands::ok();
       }},
      {"tap-sync",
       [this](const json& command) {
         // Waits up to "timeout_ms", 5000 by default, for injected events to be delivered, and
         // refuses the command if they are not.
         if (!taps_->waitDelivered(std::chrono::milliseconds(command.value("timeout_ms", 5000)))) {
           return ControlCommands::refuse("injected events are still waiting for the main queue");
         }
         return ControlCommands::ok();
       }},
      {"tap-state",
       [this](const json&) {
         json states = json::array();
         for (const auto& tap : taps_->taps()) {
           states.push_back({{"mask", tap.mask}, {"enabled", tap.enabled}, {"attached", tap.attached},
                             {"enable_calls", tap.enableCalls}});
         }
         // One entry per tap, plus the modifier flags the taps report as held.
         return ControlCommands::ok({{"taps", states}, {"held_flags", taps_->heldFlags()}});
       }},
      {"tap-log",
       [this](const json&) {
         json entries = json::array();
         for (const auto& delivery : taps_->deliveries()) entries.push_back(encode(delivery));
         return ControlCommands::ok({{"entries", entries}});
       }},
      {"tap-clear-log",
       [this](const json&) {
         taps_->clearDeliveries();
         return ControlCommands::ok();
       }},
  };
}

}  // namespace orvik::sim
