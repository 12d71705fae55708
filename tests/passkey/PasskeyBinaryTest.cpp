// The built program run as the assistant runs it, with the device and the
// user described by a world file.
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testlib/PasskeyWorld.h"
#include "testlib/HelperProcess.h"

namespace orvik::test {
namespace {

// Runs the built helper binary through the shell on the simulated platform, writing a world file
// that names the device secret and the user's answer for each run.
class PasskeyBinaryTest : public PasskeyWorld {
 protected:
  // Runs the helper on the device whose secret lives under `device`, with the
  // user giving `answer`; returns the status and standard output.
  std::pair<int, std::string> helper(const std::string& device, const std::string& answer,
                                     const std::string& operands) {
    // The world file is named after the device, so each device keeps its own secret under
    // `device/secret` across runs.
    auto world = path(device + ".json");
    std::ofstream(world) << nlohmann::json{
        {"enclave", {{"device_secret", path(device + "/secret").string()}, {"answer", answer}}}};
    // ORVIK_HELPER_BINARY is a string literal joined to the neighbouring literals at compile time;
    // standard error is discarded, so only the reply line is captured.
    std::string command = "ORVIK_PLATFORM=sim ORVIK_SIM_WORLD=" + world.string() + " " ORVIK_HELPER_BINARY " " +
                          operands + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 512> buffer{};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    // A process that did not exit normally, such as one killed by a signal, is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
};

TEST_F(PasskeyBinaryTest, KeysStayWithTheirDeviceAndSigningFollowsTheUser) {
  const std::string key = path("keys/assistant.key").string();
  // The user's answer is "cancel" here, so a successful create shows that creating never prompts.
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

  // The key file is kept, but another device's secret cannot load it, so signing fails rather than
  // asking.
  EXPECT_EQ(helper("desktop", "confirm", "passkey-sign " + key + " aGk= 'Sign in'").second,
            "{\"error\":\"passkey_failed\",\"ok\":false}\n");
  // An empty challenge is a usage error: exit status 2 and nothing on standard output.
  EXPECT_EQ(helper("laptop", "confirm", "passkey-sign " + key + " '' 'Sign in'"), (std::pair<int, std::string>{2, ""}));
}

// Runs one command line to its end as its own process (started at once;
// `finish` collects it), so several can run side by side.
class OneShot {
 public:
  // The process starts as soon as the object is built, so several OneShots constructed in a row
  // run at the same time until each is finished.
  OneShot(const nlohmann::json& world, std::vector<std::string> args,
          std::vector<std::pair<std::string, std::string>> env = {})
      : process_(HelperProcess::Options{world, false, std::move(args), std::move(env)}) {}

  // The reply line (none if the process hangs), with the exit status and
  // standard error.
  struct Result {
    std::optional<nlohmann::json> reply;
    std::optional<int> status;
    std::string err;
  };
  // Waits up to 60 s for the JSON reply and then up to 5 s for the exit; either may come back
  // empty if the process hangs.
  Result finish() {
    Result result;
    result.reply = process_.readJson(60s);
    result.status = process_.wait(5s);
    result.err = process_.stderrText();
    return result;
  }

 private:
  HelperProcess process_;
};

class PasskeyFileSafetyTest : public PasskeyWorld {
 protected:
  // A device world whose user always confirms, so any refusal seen in these tests comes from the
  // files, not the user.
  nlohmann::json device(const std::filesystem::path& secret) {
    return {{"enclave", {{"device_secret", secret.string()}, {"answer", "confirm"}}}};
  }
  // The reply every refused file case must produce.
  static const nlohmann::json& failedReply() {
    static const nlohmann::json reply = {{"ok", false}, {"error", "passkey_failed"}};
    return reply;
  }
};

// Eight creates race on a path that does not exist yet, in two rounds on fresh paths; every one
// must report the same public key, and a later create must return that key too.
TEST_F(PasskeyFileSafetyTest, SimultaneousCreatesOnAFreshPathAllReturnTheOneStoredKey) {
  auto world = device(path("laptop/secret"));
  for (int round = 0; round < 2; ++round) {
    const std::string key = path("round" + std::to_string(round) + "/assistant.key").string();
    std::vector<std::unique_ptr<OneShot>> creates;
    for (int i = 0; i < 8; ++i) creates.push_back(std::make_unique<OneShot>(world, std::vector<std::string>{"passkey-create", key}));
    std::set<std::string> publicKeys;
    for (auto& create : creates) {
      auto result = create->finish();
      ASSERT_TRUE(result.reply) << "round " << round;
      ASSERT_EQ((*result.reply)["ok"], true) << *result.reply;
      publicKeys.insert((*result.reply)["public_key"].get<std::string>());
    }
    ASSERT_EQ(publicKeys.size(), 1u) << "round " << round << ": every caller must hold the stored key";
    auto stored = OneShot(world, {"passkey-create", key}).finish();
    EXPECT_EQ((*stored.reply)["public_key"], *publicKeys.begin()) << "round " << round;
  }
}

// A FIFO, a directory and a symbolic link at the key path are each refused by both create and sign
// with a normal reply and status 0; the FIFO and the link must still be what they were afterwards.
TEST_F(PasskeyFileSafetyTest, AKeyPathThatIsNotARegularFileIsRefusedAtOnce) {
  auto world = device(path("laptop/secret"));
  const std::string real = path("real.key").string();
  ASSERT_EQ((*OneShot(world, {"passkey-create", real}).finish().reply)["ok"], true);
  ASSERT_EQ(::mkfifo(path("fifo.key").c_str(), 0600), 0);
  std::filesystem::create_directory(path("directory.key"));
  std::filesystem::create_symlink(real, path("link.key"));
  for (const char* name : {"fifo.key", "directory.key", "link.key"}) {
    const std::string key = path(name).string();
    for (const auto& args : {std::vector<std::string>{"passkey-create", key},
                             std::vector<std::string>{"passkey-sign", key, "aGk=", "Sign in"}}) {
      auto result = OneShot(world, args).finish();
      ASSERT_TRUE(result.reply) << args[0] << " on " << name << " did not answer";
      EXPECT_EQ(*result.reply, failedReply()) << args[0] << " on " << name;
      EXPECT_EQ(result.status, 0) << args[0] << " on " << name;
    }
  }
  EXPECT_EQ(std::filesystem::symlink_status(path("fifo.key")).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(std::filesystem::symlink_status(path("link.key")).type(), std::filesystem::file_type::symlink);
}

// Each case spoils the device secret after a key was made with it; both sign and create must then
// refuse with one standard-error line naming the reason, and the key file must keep its bytes.
TEST_F(PasskeyFileSafetyTest, ADeviceSecretOthersCouldPlantOrReadIsRefusedAndTheKeyKept) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& secret)> spoil;
    const char* says;  // part of the standard-error line
  };
  std::vector<Case> cases = {
      {"secret readable by others", [](const auto& s) { std::filesystem::permissions(s, std::filesystem::perms(0644)); },
       "open to other users"},
      {"directory open to all", [](const auto& s) { std::filesystem::permissions(s.parent_path(), std::filesystem::perms(0777)); },
       "open to other users"},
      {"secret is a symbolic link",
       [](const auto& s) {
         std::filesystem::rename(s, s.string() + ".real");
         std::filesystem::create_symlink(s.string() + ".real", s);
       },
       "symbolic link"},
      {"secret is a FIFO",
       [](const auto& s) {
         std::filesystem::remove(s);
         ::mkfifo(s.c_str(), 0600);
       },
       "not a regular file"},
  };
  // Giving the secret to another user needs chown, which only root may do, so that case runs only
  // as root.
  if (::geteuid() == 0) {
    cases.push_back({"secret owned by another user", [](const auto& s) { ASSERT_EQ(::chown(s.c_str(), 65534, 65534), 0); },
                     "belongs to another user"});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto secret = path("device" + std::to_string(i) + "/secret");
    auto world = device(secret);
    const std::string key = path("key" + std::to_string(i)).string();
    ASSERT_EQ((*OneShot(world, {"passkey-create", key}).finish().reply)["ok"], true) << c.name;
    auto blob = readBytes(key);
    c.spoil(secret);
    for (const auto& args : {std::vector<std::string>{"passkey-sign", key, "aGk=", "Sign in"},
                             std::vector<std::string>{"passkey-create", key}}) {
      auto result = OneShot(world, args).finish();
      ASSERT_TRUE(result.reply) << c.name;
      EXPECT_EQ(*result.reply, failedReply()) << c.name << ", " << args[0];
      EXPECT_EQ(result.status, 0);
      // rfind with a start of 0 matches only at the beginning, making this a prefix test.
      EXPECT_EQ(result.err.rfind("passkey: ", 0), 0u) << c.name << ": " << result.err;
      EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << ": " << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_EQ(readBytes(key), blob) << c.name << ": a key whose secret is refused is kept, not replaced";
  }
}

// With HOME and XDG_STATE_HOME empty there is nowhere to put the default secret, so create fails,
// says so, and writes no key.
TEST_F(PasskeyFileSafetyTest, WithoutHomeOrStateDirectoryThereIsNoSecretAndNoSharedFallback) {
  // No world secret: the default place is used, and there is none.
  auto result = OneShot(nlohmann::json::object(), {"passkey-create", path("k").string()},
                        {{"HOME", ""}, {"XDG_STATE_HOME", ""}})
                    .finish();
  ASSERT_TRUE(result.reply);
  EXPECT_EQ(*result.reply, failedReply());
  EXPECT_NE(result.err.find("HOME"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(path("k")));

  auto relative = OneShot(nlohmann::json::object(), {"passkey-create", path("k").string()},
                          {{"HOME", "relative/home"}, {"XDG_STATE_HOME", "state"}})
                      .finish();
  // Relative values for those variables are refused in the same way.
  EXPECT_EQ(*relative.reply, failedReply()) << "relative directories are not private places either";
}

}  // namespace
}  // namespace orvik::test
