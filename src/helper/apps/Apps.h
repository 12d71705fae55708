#pragma once
// "app-list" and "app-resolve": the regular applications that run, and
// finding (or launching) one by bundle identifier or name.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/Workspace.h"
#include "support/Json.h"

namespace orvik::Apps {

using support::Json;

inline constexpr std::chrono::seconds kLaunchTimeout{4};

// The folders searched for "<name>.app", in order; the home folder is read
// once, on first use.
const std::vector<std::string>& folders();

// {"ok": true, "apps": [description, ...]} for every regular application, in
// workspace order.
Json list();

// A running regular application matched by bundle identifier (when given,
// ignoring case; the name is then not looked at) or by name (ignoring case);
// otherwise the installed bundle, launched when `launch` is true. Refuses
// with "app_not_found", "app_not_running" or "launch_failed".
Json resolve(const std::optional<std::string>& name, const std::optional<std::string>& bundleId, bool launch,
             std::chrono::nanoseconds launchTimeout = kLaunchTimeout);

// Location of an installed bundle: by bundle identifier through the
// workspace, else by exact file name in folders(). A name with "/" is never
// looked up.
std::optional<std::string> installed(const std::optional<std::string>& name, const std::optional<std::string>& bundleId);

// Opens the bundle without activating it or adding it to recent items and
// waits at most `timeout` for the launch to finish; a completion that comes
// later is ignored.
platform::AppRef open(const std::string& url, std::chrono::nanoseconds timeout = kLaunchTimeout);

// A running application that is regular and not terminated.
bool isRegular(const platform::RunningApp& app);

}  // namespace orvik::Apps
