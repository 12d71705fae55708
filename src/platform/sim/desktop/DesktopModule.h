#pragma once
#include <memory>

#include "platform/sim/core/ControlCommands.h"
#include "platform/sim/core/Module.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

// The desktop proper: applications and accessibility, windows, input,
// permissions, keyboard, pasteboard, announcements, system information.
class DesktopModule : public Module {
 public:
  explicit DesktopModule(std::shared_ptr<World> world) : world_(std::move(world)), commands_(commands()) {}
  void provide(platform::Platform& platform) override;
  void load(const nlohmann::json& world) override;
  void loadDemo() override;
  std::optional<nlohmann::json> control(const nlohmann::json& command) override;

 private:
  ControlCommands commands();

  std::shared_ptr<World> world_;
  ControlCommands commands_;
};

}  // namespace orvik::sim
