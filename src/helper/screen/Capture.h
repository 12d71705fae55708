#pragma once
// "capture" and "capture-selection": the frontmost window's picture, text
// context and tokens, taken between privacy checks and only handed out when
// the same window, page and field are still in front afterwards. Main thread.
#include <optional>
#include <string>

#include "helper/protocol/Refusal.h"
#include "helper/screen/Blocklist.h"
#include "helper/screen/ExposedApps.h"
#include "helper/screen/FrontWindow.h"
#include "platform/Workspace.h"
#include "support/Json.h"

namespace orvik::Capture {

// Permission for later "capture-selection" requests, granted by a capture
// that reached its end. The server keeps one (ServerState), on the main
// thread.
struct SelectionPolicy {
  std::string token;
  Blocklist blocked;
};

// Every capture first forgets the policy and the remembered target; one
// that reaches its end grants a new policy. The browser exposed for the
// picture is recorded in `exposed`.
support::Json take(const Blocklist& blocked, const std::optional<std::string>& expectedApp, ExposedApps& exposed,
                   std::optional<SelectionPolicy>& policy);
support::Json selection(const std::string& target, std::optional<SelectionPolicy>& policy);

// "private_window", "unchecked_browser", "blocked_app" or none.
std::optional<std::string> privacyRefusal(const platform::RunningApp& app, const FrontWindow& window,
                                          const Blocklist& blocked);

// {"image": {...}, "bounds": {...}} or {"no_image": reason}.
support::Json picture(const FrontWindow& window, pid_t pid);

// Clears the capture state; the description plus "no_image": code.
support::Json refused(const std::string& code, const platform::RunningApp& app,
                      std::optional<SelectionPolicy>& policy);

// Clears the capture state; the "target_changed" refusal, for the caller to throw.
Refusal changedTarget(std::optional<SelectionPolicy>& policy);

}  // namespace orvik::Capture
