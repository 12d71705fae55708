#pragma once
// Decorates the simulated desktop's events with what the frontmost
// application does with a Command-C or Command-V that reaches it through the
// keyboard (the HID tap). The letter is the one the current layout types
// with the event's key code.
#include <memory>

#include "platform/Events.h"
#include "platform/sim/screen/ScreenModule.h"

namespace orvik::sim {

class SimKeyboardCopy : public platform::Events {
 public:
  SimKeyboardCopy(std::shared_ptr<World> world, std::shared_ptr<ScreenState> state,
                  std::shared_ptr<platform::Events> inner)
      : world_(std::move(world)), state_(std::move(state)), inner_(std::move(inner)) {}

  std::optional<platform::Event> mouseEvent(platform::EventSourceState source, uint32_t type, platform::Point location,
                                            uint32_t button) override {
    return inner_->mouseEvent(source, type, location, button);
  }
  std::optional<platform::Event> keyboardEvent(platform::EventSourceState source, uint16_t keyCode,
                                               bool keyDown) override {
    return inner_->keyboardEvent(source, keyCode, keyDown);
  }
  std::optional<platform::Event> scrollWheelEvent(platform::EventSourceState source, platform::ScrollUnit unit,
                                                  uint32_t wheelCount, int32_t wheel1, int32_t wheel2) override {
    return inner_->scrollWheelEvent(source, unit, wheelCount, wheel1, wheel2);
  }
  void postToPid(pid_t pid, const platform::Event& event) override { inner_->postToPid(pid, event); }
  void post(platform::TapLocation location, const platform::Event& event) override;
  uint64_t flagsState(platform::EventSourceState source) override { return inner_->flagsState(source); }

 private:
  void copy(pid_t pid);
  void paste(pid_t pid);

  std::shared_ptr<World> world_;
  std::shared_ptr<ScreenState> state_;
  std::shared_ptr<platform::Events> inner_;
};

}  // namespace orvik::sim
