#pragma once
// Status readers shared by several commands: the description of an
// application, the frontmost application and its window, secure keyboard
// entry, the permissions, and the screen-recording grant as a newly started
// copy of the program sees it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/Workspace.h"
#include "support/Json.h"

namespace orvik::System {

using support::Json;

// Budget for finding the front window's frame in "frontmost".
inline constexpr std::chrono::milliseconds kFrontWindowWait{50};

// {"ok": true, "app": name (else bundle id, else ""), "pid", "bundle_id" when known}.
Json describe(const platform::RunningApp& app);

// The "frontmost" reply: the description plus "window_bounds" when the front
// window's frame is found within 50 ms; "no_frontmost_app" when there is none.
Json frontmost();

// {"ok": true, "enabled": secure keyboard entry, "screen_recording": grant}.
Json secureInput();

// Whether secure keyboard entry is on: nothing may then be read or typed.
bool secureInputOn();

// The frontmost application's process identifier, or none.
std::optional<pid_t> frontmostPid();

// The screen-recording grant read by a fresh copy of the program run with
// "permissions-now"; none when that cannot be learned within 3 seconds.
std::optional<bool> screenRecordingNow();

// Optionally asks for one permission, then reports every permission and
// the automation state towards each bundle identifier.
Json permissions(const std::optional<Json>& request, const std::vector<std::string>& automationOf);

}  // namespace orvik::System
