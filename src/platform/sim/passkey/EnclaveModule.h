#pragma once
// The enclave and the user who confirms its prompts, as one part of the
// simulated desktop. World section "enclave"; control commands "enclave-set",
// "enclave-prompts" and "enclave-answer-waiting" (docs/sim.md).
#include <memory>

#include "platform/sim/core/ControlCommands.h"
#include "platform/sim/core/Module.h"
#include "platform/sim/passkey/SimEnclave.h"
#include "platform/sim/passkey/SimUser.h"

namespace orvik::sim {

class EnclaveModule : public Module {
 public:
  EnclaveModule();

  SimEnclave& enclave() { return *enclave_; }
  SimUser& user() { return *user_; }

  void provide(platform::Platform& platform) override;
  void load(const nlohmann::json& world) override;
  void loadDemo() override;
  std::optional<nlohmann::json> control(const nlohmann::json& command) override;

 private:
  void apply(const nlohmann::json& section);
  ControlCommands commands();

  std::shared_ptr<SimEnclave> enclave_;
  std::shared_ptr<SimUser> user_;
  ControlCommands commands_{commands()};
};

// "confirm", "cancel", "unavailable" (biometry not available), "never", or an
// integer error code. Throws std::runtime_error for anything else.
UserAnswer parseUserAnswer(const nlohmann::json& value);

}  // namespace orvik::sim
