#pragma once
#include <memory>

#include "platform/ChildProcesses.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

// Real child processes, except the programs the world simulates: the
// screen-capture tool path is the world's, and a copy of the helper asked
// for "permissions-now" can be made to hang, fail or answer garbage.
class SimChildProcesses : public platform::ChildProcesses {
 public:
  // `inner` runs the programs; `real` knows the program's own path.
  SimChildProcesses(std::shared_ptr<World> world, std::shared_ptr<platform::ChildProcesses> inner,
                    std::shared_ptr<platform::SystemInfo> real)
      : world_(std::move(world)), inner_(std::move(inner)), real_(std::move(real)) {}
  support::ChildResult run(const support::ChildCommand& child, std::chrono::nanoseconds timeout) override;
  std::string screenCaptureToolPath() override;

 private:
  std::shared_ptr<World> world_;
  std::shared_ptr<platform::ChildProcesses> inner_;
  std::shared_ptr<platform::SystemInfo> real_;
};

}  // namespace orvik::sim
