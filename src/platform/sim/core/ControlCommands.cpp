/*
 * Dispatches a command to the handler registered under its "cmd" string, and turns any
 * std::exception a handler throws into a refusal reply.
 */
#include "platform/sim/core/ControlCommands.h"

#include <exception>

namespace orvik::sim {

std::optional<nlohmann::json> ControlCommands::run(const nlohmann::json& command) const {
  auto row = rows_.find(command.value("cmd", std::string()));
  // Returning no reply, rather than a refusal, lets the caller offer the command to other modules.
  if (row == rows_.end()) return std::nullopt;
  try {
    return row->second(command);
  } catch (const std::exception& error) {
    return refuse(error.what());
  }
}

nlohmann::json ControlCommands::ok(nlohmann::json extra) {
  // Set last, so an "ok" in extra is overwritten.
  extra["ok"] = true;
  return extra;
}

nlohmann::json ControlCommands::section(const nlohmann::json& command) {
  nlohmann::json fields = command;
  fields.erase("cmd");
  return fields;
}

nlohmann::json ControlCommands::refuse(const std::string& error) { return {{"ok", false}, {"error", error}}; }

}  // namespace orvik::sim
