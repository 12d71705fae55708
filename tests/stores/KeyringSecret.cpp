/*
 * Reads and clears the device secret by running secret-tool lookup or clear on the item whose
 * purpose attribute is enclave-secret. Each run has a 20-second limit and standard input closed.
 */
#include "KeyringSecret.h"

#include "support/ChildProcess.h"

namespace orvik::test {
namespace {

support::ChildResult secretTool(const std::vector<std::string>& args) {
  return support::runChild(
      {"/usr/bin/secret-tool", args, support::Stdio::Null, support::Stdio::Pipe, support::Stdio::Pipe, {}},
      std::chrono::seconds(20));
}

}  // namespace

Bytes keyringSecret() {
  auto tool = secretTool({"lookup", "purpose", "enclave-secret"});
  // Any failure, including no such item, gives empty bytes. Otherwise the secret is the tool's raw
  // standard output.
  if (tool.exitStatus != 0) return {};
  return Bytes(tool.out.begin(), tool.out.end());
}

void clearKeyringSecret() { secretTool({"clear", "purpose", "enclave-secret"}); }

}  // namespace orvik::test
