#pragma once
// Which application an app-* request is about: its description in replies,
// the checks every command makes before touching it, and the guard that a
// process identifier still belongs to the application the caller expects.
#include <optional>
#include <string>

#include "platform/Workspace.h"
#include "support/Json.h"

namespace orvik::AppTarget {

using support::Json;

// {"name", "pid", "checks_bundle_id": true, "active", "hidden", "bundle_id" when known}.
Json describe(const platform::RunningApp& app);

// The running application with `pid`, after the expected-bundle guard:
// Refusal "app_not_running", "app_changed" (exact, case-sensitive
// comparison) or "accessibility_denied".
platform::AppRef app(pid_t pid, const std::optional<std::string>& expectedBundleId);

// The checks each command makes first: a live application with `pid`
// ("app_not_running"), then accessibility trust ("accessibility_denied").
platform::AppRef checked(pid_t pid);

}  // namespace orvik::AppTarget
