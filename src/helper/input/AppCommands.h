#pragma once
// The app-* command family: reads the fields every command shares, applies
// the expected-bundle guard, reads each command's own fields and calls its
// handler. Runs on the request queue, one request at a time. Every handler
// throws Refusal; the router (protocol/Commands) turns it into the reply.
#include <optional>
#include <string_view>

#include "helper/protocol/Fields.h"
#include "support/Json.h"

namespace orvik {
struct ServerState;
}

namespace orvik::AppCommands {

using support::Json;

Json list(const Fields& request, ServerState& state);
Json resolve(const Fields& request, ServerState& state);
Json wait(const Fields& request, ServerState& state);
// The commands that act on one application: "pid", then "window", then the
// "expected_bundle_id" guard, then their own fields.
Json state(const Fields& request, ServerState& state);
Json screenshot(const Fields& request, ServerState& state);
Json click(const Fields& request, ServerState& state);
Json drag(const Fields& request, ServerState& state);
Json move(const Fields& request, ServerState& state);
Json scroll(const Fields& request, ServerState& state);
Json key(const Fields& request, ServerState& state);
Json type(const Fields& request, ServerState& state);
Json setValue(const Fields& request, ServerState& state);
Json action(const Fields& request, ServerState& state);

// The delay, in seconds, that an "app-wait" line asks for before it is
// routed: its "ms" when it is a whole number 1…3000; none for every other
// line (the handler refuses a bad "ms" itself).
std::optional<double> wait(std::string_view line);
std::optional<double> waitParsed(const std::optional<Json>& parsed);

}  // namespace orvik::AppCommands
