#pragma once
// Child processes of the simulated desktop with the screen-capture tool
// driven by the world: every other program runs as SimChildProcesses runs it.
#include <memory>

#include "platform/ChildProcesses.h"
#include "platform/sim/SimServices.h"
#include "platform/sim/screen/ScreenModule.h"

namespace orvik::sim {

class SimScreenCapture : public platform::ChildProcesses {
 public:
  SimScreenCapture(std::shared_ptr<World> world, std::shared_ptr<ScreenState> state)
      : world_(world), state_(std::move(state)), inner_(std::move(world)) {}
  support::ChildResult run(const support::ChildSpec& child, std::chrono::nanoseconds timeout) override;
  std::string screenCaptureToolPath() override { return inner_.screenCaptureToolPath(); }

 private:
  // The ORVIK_SIM_CAPTURE text for a run of the tool on this window number.
  std::string behaviourFor(uint32_t number);

  std::shared_ptr<World> world_;
  std::shared_ptr<ScreenState> state_;
  SimChildProcesses inner_;
};

}  // namespace orvik::sim
