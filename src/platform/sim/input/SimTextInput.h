#pragma once
// Secure input and the keyboard layout the world sets.
#include <memory>

#include "platform/TextInput.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

class SimTextInput : public platform::TextInput {
 public:
  explicit SimTextInput(std::shared_ptr<World> world) : world_(std::move(world)) {}
  bool isSecureEventInputEnabled() override;
  std::shared_ptr<const platform::KeyLayout> currentKeyboardLayout() override;
  uint32_t keyboardType() override { return 40; }

 private:
  std::shared_ptr<World> world_;
};

}  // namespace orvik::sim
