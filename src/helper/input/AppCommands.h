#pragma once
// The app-* command family: reads the fields every command shares, applies
// the expected-bundle guard, reads each command's own fields and calls its
// handler. Runs on the request queue, one request at a time.
#include <string>

#include "helper/input/AppCommandNames.h"
#include "helper/protocol/Fields.h"
#include "support/Json.h"

namespace orvik::AppCommands {

using support::Json;

// The handler's reply, or {"ok": false, "error": code} for a Refusal and
// "bad_request" for any other error. Never throws. A name of the family
// whose handler is not built answers "unknown_command".
Json handle(const std::string& cmd, const Json& request);

// The handler's reply; throws Refusal.
Json answer(const std::string& cmd, const Json& request);

}  // namespace orvik::AppCommands
