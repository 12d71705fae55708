/*
 * Logs a missing platform service to standard error and returns, rather than throws, the command's
 * Refusal for its caller to throw.
 */
#include "helper/protocol/MissingService.h"

#include "support/Stdio.h"

namespace orvik::MissingService {

Refusal refusal(const std::string& cmd, const char* code, const platform::ServiceMissing& missing) {
  support::writeStderr("orvik_helper: " + cmd + ": " + missing.what() + "\n");
  return Refusal{code};
}

}  // namespace orvik::MissingService
