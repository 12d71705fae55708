#pragma once
// A command that needs a platform service this backend leaves out: the fault
// is the helper's, never the client's. The missing service goes to standard
// error and the client gets the command's own failure code (its row in the
// command table).
#include <string>

#include "helper/protocol/Refusal.h"
#include "platform/Platform.h"

namespace orvik::MissingService {

// Logs "orvik_helper: <cmd>: platform service missing: <service>" and returns
// the refusal with the command's code.
Refusal refusal(const std::string& cmd, const char* code, const platform::ServiceMissing& missing);

}  // namespace orvik::MissingService
