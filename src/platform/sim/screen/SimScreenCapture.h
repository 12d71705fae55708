#pragma once
// Decorates the simulated desktop's child processes with the screen-capture
// tool driven by the world: every other program runs as the wrapped service
// runs it.
#include <memory>

#include "platform/ChildProcesses.h"
#include "platform/sim/screen/ScreenModule.h"

namespace orvik::sim {

class SimScreenCapture : public platform::ChildProcesses {
 public:
  SimScreenCapture(std::shared_ptr<World> world, std::shared_ptr<ScreenState> state,
                   std::shared_ptr<platform::ChildProcesses> inner)
      : world_(std::move(world)), state_(std::move(state)), inner_(std::move(inner)) {}
  support::ChildResult run(const support::ChildCommand& child, std::chrono::nanoseconds timeout) override;
  std::string screenCaptureToolPath() override { return inner_->screenCaptureToolPath(); }

 private:
  // The ORVIK_SIM_CAPTURE text for a run of the tool on this window number.
  std::string behaviourFor(uint32_t number);

  std::shared_ptr<World> world_;
  std::shared_ptr<ScreenState> state_;
  std::shared_ptr<platform::ChildProcesses> inner_;
};

}  // namespace orvik::sim
