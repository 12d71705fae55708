#pragma once
// A command that needs a platform service this backend leaves out: the fault
// is the helper's, never the client's. The missing service goes to standard
// error and the client gets the command's own failure code.
#include <string>

#include "platform/Platform.h"
#include "support/Json.h"

namespace orvik::MissingService {

using support::Json;

// The failure code `cmd` answers when the platform lacks a service it needs:
// the code the command uses for "this cannot be done here", or "unavailable"
// for commands that have none.
const char* failureCode(const std::string& cmd);

// Logs "orvik_helper: <cmd>: platform service missing: <service>" and returns
// {"ok": false, "error": failureCode(cmd)}.
Json reply(const std::string& cmd, const platform::ServiceMissing& missing);

}  // namespace orvik::MissingService
