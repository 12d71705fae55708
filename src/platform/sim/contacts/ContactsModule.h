#pragma once
// The address book of the simulated desktop. World section "contacts";
// control commands "contacts-set", "contacts-add", "contacts-log" and
// "contacts-answer-waiting" (docs/sim.md).
#include <memory>

#include "platform/sim/core/ControlCommands.h"
#include "platform/sim/core/Module.h"
#include "platform/sim/contacts/SimContactsStore.h"

namespace orvik::sim {

class ContactsModule : public Module {
 public:
  ContactsModule();

  SimContactsStore& store() { return *store_; }

  void provide(platform::Platform& platform) override;
  void load(const nlohmann::json& world) override;
  void loadDemo() override;
  std::optional<nlohmann::json> control(const nlohmann::json& command) override;

 private:
  void apply(const nlohmann::json& section);
  ControlCommands commands();

  std::shared_ptr<SimContactsStore> store_;
  int nextIdentifier_ = 1;
  ControlCommands commands_{commands()};
};

// A contact from its world form; throws std::runtime_error naming the key at
// fault. A missing "id" gets `fallbackIdentifier`.
platform::Contact parseContact(const nlohmann::json& value, const std::string& fallbackIdentifier);

}  // namespace orvik::sim
