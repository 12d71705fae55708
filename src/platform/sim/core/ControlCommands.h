#pragma once
// A module's control-channel commands, by name. Each handler gets the whole
// command and returns the whole reply; a handler that throws is answered
// {"ok": false, "error": "<what>"}, so a malformed command never escapes the
// module.
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvik::sim {

class ControlCommands {
 public:
  using Handler = std::function<nlohmann::json(const nlohmann::json& command)>;

  ControlCommands(std::initializer_list<std::pair<const std::string, Handler>> rows) : rows_(rows) {}

  // The reply, or none when "cmd" names none of these commands.
  std::optional<nlohmann::json> run(const nlohmann::json& command) const;

  // {"ok": true} with `extra`'s fields.
  static nlohmann::json ok(nlohmann::json extra = nlohmann::json::object());
  static nlohmann::json refuse(const std::string& error);
  // The command's fields without "cmd": commands that take a world section's keys.
  static nlohmann::json section(const nlohmann::json& command);

 private:
  std::map<std::string, Handler> rows_;
};

}  // namespace orvik::sim
