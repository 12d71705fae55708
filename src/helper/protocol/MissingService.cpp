#include "helper/protocol/MissingService.h"

#include <unordered_map>

#include "support/Stdio.h"

namespace orvik::MissingService {

const char* failureCode(const std::string& cmd) {
  static const std::unordered_map<std::string, const char*> codes{
      {"frontmost", "no_frontmost_app"},
      {"activate", "app_not_running"},
      {"keys", "tap_refused"},
      {"capture", "capture_failed"},
      {"app-screenshot", "capture_failed"},
      {"contacts-access", "contacts_denied"},
      {"contacts-find", "contacts_denied"},
      {"contacts-resolve", "contacts_denied"},
      {"app-click", "input_failed"},
      {"app-drag", "input_failed"},
      {"app-move", "input_failed"},
      {"app-scroll", "input_failed"},
      {"app-key", "input_failed"},
      {"app-type", "input_failed"},
      {"insert-text", "input_failed"},
      {"paste", "input_failed"},
      {"app-state", "accessibility_denied"},
      {"app-set-value", "accessibility_denied"},
      {"app-action", "accessibility_denied"},
      {"window-text", "accessibility_denied"},
      {"watch-focus", "accessibility_denied"},
      {"capture-selection", "accessibility_denied"},
  };
  auto it = codes.find(cmd);
  return it == codes.end() ? "unavailable" : it->second;
}

Json reply(const std::string& cmd, const platform::ServiceMissing& missing) {
  support::writeStderr("orvik_helper: " + cmd + ": " + missing.what() + "\n");
  return {{"ok", false}, {"error", failureCode(cmd)}};
}

}  // namespace orvik::MissingService
