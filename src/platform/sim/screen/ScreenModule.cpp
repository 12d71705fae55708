/*
 * Turns the "screen" and "copy" world sections and control commands into a ScreenState that is
 * shared with the capture and keyboard decorators installed by provide. Settings applied later
 * therefore reach the same objects. applyScreen and applyCopy hold the state's mutex while they
 * merge. Window and copy entries overwrite by key, while outcomes and during_capture are replaced
 * whole when present. An unknown outcome name throws, so a typo fails when the world is loaded
 * rather than during a capture.
 */
#include "platform/sim/screen/ScreenModule.h"

#include <set>
#include <stdexcept>

#include "platform/sim/input/SimKeyboardCopy.h"
#include "platform/sim/screen/SimScreenCapture.h"

namespace orvik::sim {

using nlohmann::json;

namespace {

// Built once on first use and kept for the life of the process.
const std::set<std::string>& outcomeNames() {
  static const std::set<std::string> names{"png", "no_file", "fail", "garbage", "hang", "hang_after_png",
                                              "launch_fail"};
  return names;
}

std::string outcomeFrom(const json& value) {
  auto outcome = value.get<std::string>();
  if (!outcomeNames().count(outcome)) throw std::runtime_error("screen: unknown outcome " + outcome);
  return outcome;
}

}  // namespace

ScreenModule::ScreenModule(std::shared_ptr<World> world)
    : world_(std::move(world)), state_(std::make_shared<ScreenState>()) {}

void ScreenModule::provide(platform::Platform& platform) {
  // Both decorators receive the same state_ pointer, which is why control commands applied to
  // state_ change what they do.
  platform.decorate<platform::ChildProcesses>([&](std::shared_ptr<platform::ChildProcesses> inner) {
    return std::make_shared<SimScreenCapture>(world_, state_, std::move(inner));
  });
  platform.decorate<platform::Events>([&](std::shared_ptr<platform::Events> inner) {
    return std::make_shared<SimKeyboardCopy>(world_, state_, std::move(inner));
  });
}

void ScreenModule::applyScreen(const json& section) {
  if (!section.is_object()) throw std::runtime_error("screen: an object is expected");
  std::lock_guard lock(state_->mutex);
  if (section.contains("scale")) state_->scale = section["scale"].get<double>();
  if (section.contains("windows")) {
    // Each entry replaces the whole picture for its key. Fields left out become empty rather than
    // keeping an earlier value.
    for (const auto& [key, entry] : section["windows"].items()) {
      ScreenState::WindowPicture picture;
      if (entry.contains("pixels")) {
        const auto& p = entry["pixels"];
        // Exactly two numbers are accepted, read as width then height.
        if (!p.is_array() || p.size() != 2) throw std::runtime_error("screen: pixels is [width, height]");
        picture.pixels = std::make_pair(p[0].get<int>(), p[1].get<int>());
      }
      if (entry.contains("outcome")) picture.outcome = outcomeFrom(entry["outcome"]);
      state_->windows[key] = picture;
    }
  }
  if (section.contains("outcomes")) {
    // Cleared first, so the given list replaces the queued outcomes instead of appending to them.
    state_->outcomes.clear();
    for (const auto& outcome : section["outcomes"]) state_->outcomes.push_back(outcomeFrom(outcome));
  }
  if (section.contains("during_capture")) {
    if (!section["during_capture"].is_array()) throw std::runtime_error("screen: during_capture is a list of commands");
    // Stored as raw commands; SimScreenCapture runs them during the next capture.
    state_->duringCapture.assign(section["during_capture"].begin(), section["during_capture"].end());
  }
}

void ScreenModule::applyCopy(const json& section) {
  if (!section.is_object()) throw std::runtime_error("copy: an object is expected");
  std::lock_guard lock(state_->mutex);
  for (const auto& [pid, entry] : section.items()) {
    ScreenState::CopyBehaviour behaviour;
    // "never": true wins over any "text". Without text the behaviour keeps an empty text, which is
    // the copy-nothing case.
    if (!entry.value("never", false) && entry.contains("text")) behaviour.text = entry["text"].get<std::string>();
    behaviour.delayMs = entry.value("delay_ms", 0);
    // Object keys are strings, so "102" becomes pid 102. A non-numeric key makes std::stoi throw.
    state_->copy[std::stoi(pid)] = behaviour;
  }
}

void ScreenModule::load(const json& world) {
  if (world.contains("screen")) applyScreen(world["screen"]);
  if (world.contains("copy")) applyCopy(world["copy"]);
}

void ScreenModule::loadDemo() {
  // Pictures at a typical display scale; the demo browser copies its page
  // selection (which its accessibility tree does not expose).
  load(json::parse(R"({"screen": {"scale": 2.0},
                       "copy": {"102": {"text": "served by the simulated desktop", "delay_ms": 30}}})"));
}

// Dispatches to the table built by commands(), which is held in commands_ from construction.
std::optional<json> ScreenModule::control(const json& command) { return commands_.run(command); }

ControlCommands ScreenModule::commands() {
  return {
      {"screen",
       [this](const json& command) {
         applyScreen(command);
         std::lock_guard lock(state_->mutex);
         // Reports how many outcomes are still queued after applying; for example, "outcomes":
         // ["hang", "png"] with no capture since gives 2.
         return ControlCommands::ok({{"pending_outcomes", state_->outcomes.size()}});
       }},
      {"copy",
       [this](const json& command) {
         // Unlike "screen", which applies the whole command object, this applies only
         // ControlCommands::section of it.
         applyCopy(ControlCommands::section(command));
         return ControlCommands::ok();
       }},
  };
}

}  // namespace orvik::sim
