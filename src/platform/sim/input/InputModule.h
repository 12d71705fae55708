#pragma once
// The input side of simulated applications: element behaviours that world
// files and control commands arrange (clamped or ignored values, scroll
// areas). Elements are found by name; the desktop module has built them.
#include <memory>

#include "platform/sim/core/ControlCommands.h"
#include "platform/sim/core/Module.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

class InputModule : public Module {
 public:
  explicit InputModule(std::shared_ptr<World> world) : world_(std::move(world)) {}
  void provide(platform::Platform&) override {}
  // Element keys "set_behaviour" and "scroll_area" anywhere in "apps".
  void load(const nlohmann::json& world) override;
  void loadDemo() override {}
  // "set-behaviour", "scroll-area".
  std::optional<nlohmann::json> control(const nlohmann::json& command) override;

  // One element's behaviours from its world-file object.
  void apply(NodeId node, const nlohmann::json& element);

 private:
  void walk(const nlohmann::json& element);
  ControlCommands commands();

  std::shared_ptr<World> world_;
  ControlCommands commands_{commands()};
};

}  // namespace orvik::sim
