#include "helper/passkey/PasskeyCommand.h"

#include "helper/passkey/Passkey.h"
#include "helper/protocol/Output.h"
#include "helper/protocol/Refusal.h"
#include "support/Base64.h"
#include "support/Stdio.h"

namespace orvik {
namespace {

constexpr int kSuccess = 0;
constexpr int kUsage = 2;

int usage(const char* text) {
  support::writeStderr(text);
  return kUsage;
}

// A refused operation is still an answer: its reply line, exit status 0.
template <typename Operation>
void answer(Operation operation) {
  try {
    Output::line(operation());
  } catch (const Refusal& refused) {
    Output::line(refused.reply());
  }
}

}  // namespace

int runPasskeyCommand(const std::vector<std::string>& args) {
  const std::string command = args.size() > 1 ? args[1] : std::string();
  const size_t operands = args.size() > 2 ? args.size() - 2 : 0;

  if (command == "passkey-create") {
    if (operands != 1 || args[2].empty()) return usage("passkey-create <keyPath>\n");
    answer([&] { return Passkey::create(args[2]); });
    return kSuccess;
  }
  if (command == "passkey-sign") {
    constexpr const char* kSignUsage = "passkey-sign <keyPath> <challengeBase64> <reason>\n";
    if (operands != 3 || args[2].empty() || args[4].empty()) return usage(kSignUsage);
    auto challenge = support::base64Decode(args[3]);
    if (!challenge || challenge->empty()) return usage(kSignUsage);
    answer([&] { return Passkey::sign(args[2], *challenge, args[4]); });
    return kSuccess;
  }
  return usage("unknown command\n");
}

}  // namespace orvik
