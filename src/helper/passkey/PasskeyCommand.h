#pragma once
// The one-shot command lines "passkey-create <keyPath>" and
// "passkey-sign <keyPath> <challengeBase64> <reason>".
#include <string>
#include <vector>

namespace orvik {

// `args` is the whole argument vector (program path first, then the
// "passkey-…" word). Writes one reply line to standard output and returns 0,
// or writes the usage text to standard error and returns 2.
int runPasskeyCommand(const std::vector<std::string>& args);

}  // namespace orvik
