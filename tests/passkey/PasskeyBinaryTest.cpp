// The built program run as the assistant runs it, with the device and the
// user described by a world file.
#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "PasskeyWorld.h"

namespace orvik::test {
namespace {

class PasskeyBinaryTest : public PasskeyWorld {
 protected:
  // Runs the helper on the device whose secret lives under `device`, with the
  // user giving `answer`; returns the status and standard output.
  std::pair<int, std::string> helper(const std::string& device, const std::string& answer,
                                     const std::string& operands) {
    auto world = path(device + ".json");
    std::ofstream(world) << nlohmann::json{
        {"enclave", {{"device_secret", path(device + "/secret").string()}, {"answer", answer}}}};
    std::string command = "ORVIK_PLATFORM=sim ORVIK_SIM_WORLD=" + world.string() + " " ORVIK_HELPER_BINARY " " +
                          operands + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 512> buffer{};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
};

TEST_F(PasskeyBinaryTest, KeysStayWithTheirDeviceAndSigningFollowsTheUser) {
  const std::string key = path("keys/assistant.key").string();
  auto [status, first] = helper("laptop", "cancel", "passkey-create " + key);
  ASSERT_EQ(status, 0);
  auto created = nlohmann::json::parse(first);
  ASSERT_EQ(created["ok"], true);
  EXPECT_EQ(nlohmann::json::parse(helper("laptop", "cancel", "passkey-create " + key).second), created)
      << "the second create returns the same key without asking (the user would have cancelled)";

  EXPECT_EQ(helper("laptop", "cancel", "passkey-sign " + key + " aGk= 'Sign in'").second,
            "{\"error\":\"passkey_cancelled\",\"ok\":false}\n");
  auto [signStatus, signed_] = helper("laptop", "confirm", "passkey-sign " + key + " aGk= 'Sign in'");
  EXPECT_EQ(signStatus, 0);
  EXPECT_EQ(nlohmann::json::parse(signed_)["ok"], true);

  EXPECT_EQ(helper("desktop", "confirm", "passkey-sign " + key + " aGk= 'Sign in'").second,
            "{\"error\":\"passkey_failed\",\"ok\":false}\n");
  EXPECT_EQ(helper("laptop", "confirm", "passkey-sign " + key + " '' 'Sign in'"), (std::pair<int, std::string>{2, ""}));
}

}  // namespace
}  // namespace orvik::test
