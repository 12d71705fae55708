/*
 * Intercepts runs of the screen-capture tool and decides from the world's windows and the
 * ScreenState what the simulated tool should do. The decision is passed to the child in
 * ORVIK_SIM_CAPTURE, while every other command goes to inner_ unchanged. behaviourFor resolves a
 * window number to a frame and name and picks the window's picture settings. It takes one queued
 * outcome and, for "png", computes the pixel size. run also hands any queued during_capture
 * commands to the world as a hook that runs while the child runs.
 */
#include "platform/sim/screen/SimScreenCapture.h"

#include <cmath>

#include "platform/sim/core/Desktop.h"
#include "support/IntegerConversion.h"

namespace orvik::sim {
namespace {

// The window number of a "-l<number>" argument.
std::optional<uint32_t> windowArgument(const std::vector<std::string>& args) {
  // Only the first "-l" argument counts: a non-numeric or out-of-range value gives nullopt rather
  // than searching further. "-l42" gives 42, and a bare "-l" is skipped by the length check.
  for (const auto& arg : args) {
    if (arg.size() > 2 && arg.compare(0, 2, "-l") == 0) {
      try {
        return static_cast<uint32_t>(std::stoul(arg.substr(2)));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string SimScreenCapture::behaviourFor(uint32_t number) {
  // The window's frame and name, if the number is one of the world's windows.
  std::optional<platform::Rect> frame;
  std::string name;
  {
    auto windows = world_->windowsFrontToBack();
    std::lock_guard lock(world_->mutex());
    for (NodeId id : windows) {
      Node* node = world_->findNode(id);
      if (!node || node->windowNumber != number) continue;
      name = node->name;
      const auto* position = node->attributes["AXPosition"].get<platform::Point>();
      const auto* size = node->attributes["AXSize"].get<platform::Size>();
      // A frame exists only when both the position and the size attributes hold values of the
      // expected types.
      if (position && size) frame = platform::Rect{position->x, position->y, size->width, size->height};
      break;
    }
  }
  std::lock_guard lock(state_->mutex);
  ScreenState::WindowPicture picture;
  // The number key is looked up first and the name key second, so an entry under the window's name
  // wins when both exist.
  if (auto it = state_->windows.find(std::to_string(number)); it != state_->windows.end()) picture = it->second;
  if (!name.empty()) {
    if (auto it = state_->windows.find(name); it != state_->windows.end()) picture = it->second;
  }
  std::string outcome = picture.outcome.value_or("png");
  // A queued outcome overrides the window's own outcome and is used up by this run.
  if (!state_->outcomes.empty()) {
    outcome = state_->outcomes.front();
    state_->outcomes.pop_front();
  }
  if (outcome != "png") return outcome;
  if (!frame && !picture.pixels) return "fail";  // no such window: the tool fails, as the real one does
  // A size no picture can have makes the tool fail, as a zero size does.
  int width = picture.pixels ? picture.pixels->first : support::roundedInteger<int>(frame->width * state_->scale).value_or(0);
  int height = picture.pixels ? picture.pixels->second : support::roundedInteger<int>(frame->height * state_->scale).value_or(0);
  return "png " + std::to_string(width) + " " + std::to_string(height);
}

support::ChildResult SimScreenCapture::run(const support::ChildCommand& requested, std::chrono::nanoseconds timeout) {
  // Only the tool's own path is intercepted; matching is by exact path text.
  if (requested.path != inner_->screenCaptureToolPath()) return inner_->run(requested, timeout);
  support::ChildCommand child = requested;
  auto number = windowArgument(child.args);
  // Without a usable -l argument the run fails without using up a queued outcome.
  std::string behaviour = number ? behaviourFor(*number) : "fail";
  world_->record("screen_capture", {{"args", child.args}, {"behaviour", behaviour}});
  // Points at a path that does not exist, so the spawn itself fails the way a tool that cannot
  // launch does.
  if (behaviour == "launch_fail") child.path = "/nonexistent/orvik-screencapture";
  child.extraEnv.emplace_back("ORVIK_SIM_CAPTURE", behaviour);

  std::vector<nlohmann::json> commands;
  {
    std::lock_guard lock(state_->mutex);
    // Swapping empties the list, so these commands run for this one capture only.
    commands.swap(state_->duringCapture);
  }
  if (!commands.empty()) {
    // The commands are copied into the hook, which looks up the current Desktop only when it runs
    // and does nothing if there is none.
    world_->setDuringChildHook([commands] {
      auto desktop = Desktop::current();
      if (!desktop) return;
      for (const auto& command : commands) desktop->control(command);
    });
  }
  return inner_->run(child, timeout);
}

}  // namespace orvik::sim
