#include "helper/input/AppCommandNames.h"

#include "helper/protocol/Fields.h"
#include "support/Json.h"

namespace orvik::AppCommands {

const std::set<std::string>& names() {
  static const std::set<std::string> table{"app-list",  "app-resolve", "app-state", "app-screenshot", "app-click",
                                           "app-drag",  "app-move",    "app-scroll", "app-key",       "app-type",
                                           "app-set-value", "app-action", "app-wait"};
  return table;
}

std::optional<double> wait(std::string_view line) { return waitParsed(support::parseJson(line)); }

std::optional<double> waitParsed(const std::optional<support::Json>& request) {
  if (!request || !request->is_object()) return std::nullopt;
  auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string() || cmd->get_ref<const std::string&>() != "app-wait") return std::nullopt;
  int64_t ms = 0;
  if (!readInteger(*request, "ms", 1, 3000, ms)) return std::nullopt;
  return static_cast<double>(ms) / 1000.0;
}

}  // namespace orvik::AppCommands
