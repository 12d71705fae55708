#pragma once
// The app-* command family as the router sees it: its names and the delay
// of "app-wait", which runs before a request is routed.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/Json.h"

namespace orvik::AppCommands {

// The thirteen command names of the family (built once, read-only).
const std::set<std::string>& names();

// The delay, in seconds, that an "app-wait" line asks for: its "ms" when it
// is a whole number 1…3000; none for every other line (the handler refuses
// a bad "ms" itself).
std::optional<double> wait(std::string_view line);
std::optional<double> waitParsed(const std::optional<support::Json>& parsed);

}  // namespace orvik::AppCommands
