/*
 * Declares the simulated Permissions service. Each query reads the shared World's permission
 * settings, and the request and automation calls also log events into that world, so tests can see
 * which prompts would have been shown.
 */
#pragma once
// The permissions the world grants, and the prompts asking for them.
#include <memory>

#include "platform/Permissions.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

class SimPermissions : public platform::Permissions {
 public:
  explicit SimPermissions(std::shared_ptr<World> world) : world_(std::move(world)) {}
  bool accessibilityTrusted() override;
  bool accessibilityTrustedWithPrompt() override;
  platform::HIDAccess listenEventAccess() override;
  bool requestListenEventAccess() override;
  bool screenCaptureAccess() override;
  bool requestScreenCaptureAccess() override;
  bool postEventAccess() override;
  int32_t automationPermission(const std::string& bundleId, bool& addressBuilt) override;

 private:
  std::shared_ptr<World> world_;
};

}  // namespace orvik::sim
