#pragma once
// The caller's exclusion list of a "window-text" or "capture" request:
// "blocked": {"apps": [...], "hosts": [...]}.
#include <optional>
#include <string>
#include <vector>

#include "platform/Workspace.h"
#include "support/Json.h"

namespace orvik {

struct Blocklist {
  std::vector<std::string> apps;   // lower-cased; name prefixes or whole bundle identifiers
  std::vector<std::string> hosts;  // lower-cased; each covers its subdomains

  static Blocklist none() { return {}; }

  // Absent (nullptr) gives none(); anything but an object whose "apps" and
  // "hosts" are absent or arrays of strings gives nullopt ("bad_request").
  static std::optional<Blocklist> parse(const support::Json* value);

  bool blocksApp(const platform::RunningApp& app) const;
  bool blocksHost(const std::string& host) const;
};

}  // namespace orvik
