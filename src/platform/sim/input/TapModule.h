#pragma once
// The event-tap module of the simulated desktop: provides platform::EventTaps
// and the control commands that press keys, click and disable the tap.
#include <memory>

#include "platform/sim/core/ControlCommands.h"
#include "platform/sim/core/Module.h"
#include "platform/sim/core/World.h"
#include "platform/sim/input/SimEventTaps.h"

namespace orvik::sim {

class TapModule : public Module {
 public:
  explicit TapModule(std::shared_ptr<World> world);

  void provide(platform::Platform& platform) override;
  void load(const nlohmann::json& world) override;
  void loadDemo() override {}
  std::optional<nlohmann::json> control(const nlohmann::json& command) override;

  SimEventTaps& taps() { return *taps_; }

  // A key code by number or by name ("space", "k", "option", "right_option",
  // "fn", ...); none for an unknown name.
  static std::optional<int64_t> keyCode(const nlohmann::json& key);

 private:
  ControlCommands commands();

  std::shared_ptr<SimEventTaps> taps_;
  ControlCommands commands_{commands()};
};

}  // namespace orvik::sim
