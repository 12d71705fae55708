#pragma once
// The on-screen window list, from the world's applications.
#include <memory>

#include "platform/WindowServer.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

class SimWindowServer : public platform::WindowServer {
 public:
  explicit SimWindowServer(std::shared_ptr<World> world) : world_(std::move(world)) {}
  std::vector<platform::WindowInfo> onScreenWindows() override;

 private:
  std::shared_ptr<World> world_;
};

}  // namespace orvik::sim
