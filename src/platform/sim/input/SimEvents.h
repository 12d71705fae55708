#pragma once
// Synthetic events: creations can be told to fail, posts are recorded in the world's log.
#include <memory>

#include "platform/Events.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

class SimEvents : public platform::Events {
 public:
  explicit SimEvents(std::shared_ptr<World> world) : world_(std::move(world)) {}
  std::optional<platform::Event> mouseEvent(platform::EventSourceState source, uint32_t type, platform::Point location,
                                            uint32_t button) override;
  std::optional<platform::Event> keyboardEvent(platform::EventSourceState source, uint16_t keyCode,
                                               bool keyDown) override;
  std::optional<platform::Event> scrollWheelEvent(platform::EventSourceState source, platform::ScrollUnit unit,
                                                  uint32_t wheelCount, int32_t wheel1, int32_t wheel2) override;
  void postToPid(pid_t pid, const platform::Event& event) override;
  void post(platform::TapLocation location, const platform::Event& event) override;
  uint64_t flagsState(platform::EventSourceState source) override;

 private:
  // Whether the next creation of this kind fails (world "event_failures":
  // {"mouse": [n, ...]} fails the n-th creation of that kind, counting from 1).
  bool creationFails(const char* kind);
  std::shared_ptr<World> world_;
};

}  // namespace orvik::sim
