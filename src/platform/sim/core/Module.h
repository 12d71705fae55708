#pragma once
// One part of the simulated desktop (the accessibility world, audio hardware,
// contacts, the enclave...). The Desktop owns one instance of each module and
// reaches it three ways: the C++ API of the module itself (for unit tests), a
// section of the JSON world file, and commands on the control channel.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Platform.h"

namespace orvik::sim {

class Module {
 public:
  Module() = default;
  // Modules are reached by address (their control commands hold `this`).
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  virtual ~Module() = default;

  // Registers this module's port services on the platform being assembled.
  virtual void provide(platform::Platform& platform) = 0;

  // Reads this module's sections of a whole world document. Absent sections
  // keep the module's empty state. Throws std::runtime_error naming the
  // offending key when a section is malformed.
  virtual void load(const nlohmann::json& world) = 0;

  // Fills the module's part of the built-in demo desktop.
  virtual void loadDemo() = 0;

  // One control-channel command ("cmd" names it). Returns the reply, or none
  // when the command belongs to another module. Malformed commands reply
  // {"ok": false, "error": "<text>"}.
  virtual std::optional<nlohmann::json> control(const nlohmann::json& command) = 0;
};

}  // namespace orvik::sim
