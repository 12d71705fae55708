// passkey-create and passkey-sign run as the assistant runs them, on the
// stores desktop: the device secret in the keyring (or, without a Secret
// Service on the bus, in the file), the prompt answered through the
// accessibility bus.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "DialogDriver.h"
#include "KeyringSecret.h"
#include "StoresDesktop.h"
#include "platform/linux/stores/SecretServiceDeviceSecret.h"
#include "platform/shared/SoftwareEnclave.h"
#include "support/Base64.h"
#include "support/AtomicFile.h"
#include "testlib/HelperProcess.h"

namespace orvik::test {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The policy for keys made in this process rather than by the helper.
const platform::AccessControl kPolicy{platform::KeyProtection::whenUnlockedThisDeviceOnly,
                                      platform::kAccessControlPrivateKeyUsage | platform::kAccessControlUserPresence};
// The bytes every signature is verified against. kChallengeBase64 is the form handed to
// passkey-sign on its command line, so the two must change together or every verification fails.
const Bytes kChallenge = {'n', 'o', 'n', 'c', 'e', ' ', '4', '2'};
const std::string kChallengeBase64 = "bm9uY2UgNDI=";

// Sets or replaces one variable and keeps at most one entry per name. For example, putting
// XDG_STATE_HOME over the helper environment's value overwrites that entry in place instead of
// adding a second one.
void put(Env& env, const std::string& name, const std::string& value) {
  for (auto& [key, old] : env) {
    if (key == name) {
      old = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

// One helper run's outcome: the JSON reply line (left default when none arrived) and all of
// standard error. Standard error is kept for failure messages and for matching refusal texts.
struct Ran {
  Json reply;
  std::string err;
};

class DesktopPasskey : public ::testing::Test {
 protected:
  // Both environments derive from the same helper environment and state directory, so they differ
  // only in the bus address.
  void SetUp() override {
    std::string pattern = StoresDesktop::home() + "/passkey-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern holds the created path afterwards. A
    // failure ends the test before dir_ is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Each test its own state directory: a file store used here is this test's.
    keyring_ = StoresDesktop::helperEnvironment();
    put(keyring_, "XDG_STATE_HOME", dir_ + "/state");
    // Copied after XDG_STATE_HOME is set, so a key file and any secret file are shared by runs
    // under either environment.
    file_ = keyring_;
    // A bus nobody answers on: the helper sees no Secret Service.
    put(file_, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/no-bus");
  }
  // Removing the directory takes the key files and any file-store secret with it, so no test finds
  // another test's secret file.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // One command line to its end; `person` runs while it waits.
  static Ran run(const Env& env, std::vector<std::string> args, const std::function<void()>& person = {}) {
    // The person callback starts after the helper has started and before its reply is read, so an
    // answer reaches a prompt the helper is waiting on. The reply gets up to 60 seconds and the
    // exit 10 more.
    HelperProcess helper(HelperProcess::Options{std::nullopt, false, std::move(args), env});
    if (person) person();
    Ran ran;
    auto line = helper.readJson(60s);
    // A missing reply still waits for the exit and collects standard error, so the failure message
    // shows why.
    EXPECT_TRUE(line) << "no reply line; standard error: " << helper.stderrText();
    if (line) ran.reply = *line;
    EXPECT_EQ(helper.wait(10s), 0);
    ran.err = helper.stderrText();
    return ran;
  }
  static Ran sign(const Env& env, const std::string& key, const std::function<void()>& person = {},
                  const std::string& reason = "Sign in to the assistant") {
    // The order is key path, base64 challenge, then the reason that the prompt is expected to
    // show.
    return run(env, {"passkey-sign", key, kChallengeBase64, reason}, person);
  }
  static std::function<void()> press(const std::string& button) {
    // The answering script's exit status 0 means the prompt was found and the button pressed.
    return [button] {
      auto answered = answerDialog(button);
      EXPECT_EQ(answered.exitStatus, 0) << answered.err;
    };
  }
  // Nothing here creates keys/, so passkey-create and writeFileAtomically must make it themselves.
  std::string key(const std::string& name) const { return dir_ + "/keys/" + name; }
  // The device secret's file-store location, under this test's own XDG_STATE_HOME, so its presence
  // or absence is checked per test.
  std::string fileSecret() const { return dir_ + "/state/orvik-helper/enclave-secret"; }

  std::string dir_;
  Env keyring_, file_;
};

TEST_F(DesktopPasskey, KeysAreSealedUnderTheKeyringsSecretAndSignAfterTheUserAllows) {
  auto created = run(keyring_, {"passkey-create", key("assistant.key")});
  ASSERT_EQ(created.reply["ok"], true) << created.reply << created.err;
  EXPECT_EQ(run(keyring_, {"passkey-create", key("assistant.key")}).reply, created.reply)
      << "the second create returns the same key (and asks nothing)";

  Bytes blob = readBytes(key("assistant.key"));
  // Guards the slice of the first five header bytes that follows.
  ASSERT_GT(blob.size(), 14u);
  // Byte 4 names the store: 2 for the keyring here, 1 for the file in the file-store test.
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 5), (Bytes{'O', 'S', 'E', '2', 2})) << "the header names the keyring";
  struct stat info {};
  ASSERT_EQ(::stat(key("assistant.key").c_str(), &info), 0);
  // The mask drops the file-type bits, leaving exactly owner read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(fileSecret())) << "no secret file beside a keyring";

  // In clear nowhere in the key file: neither the key nor the keyring's secret.
  Bytes secret = keyringSecret();
  ASSERT_EQ(secret.size(), 32u);
  // privateScalar opens the blob by its layout with the secret. The 32 bytes it yields are then
  // searched for in the raw blob, so a key stored in clear would be caught.
  Bytes scalar = privateScalar(secret, blob);
  ASSERT_EQ(scalar.size(), 32u) << "the key opens by its documented layout with the keyring's secret";
  EXPECT_FALSE(contains(blob, scalar));
  EXPECT_FALSE(contains(blob, secret));

  auto signed_ = sign(keyring_, key("assistant.key"), press("Allow"));
  ASSERT_EQ(signed_.reply["ok"], true) << signed_.reply << signed_.err;
  auto publicKey = support::base64Decode(created.reply["public_key"].get<std::string>());
  auto signature = support::base64Decode(signed_.reply["signature"].get<std::string>());
  ASSERT_TRUE(publicKey && signature);
  // Checked with openssl against the public key from the create reply. The second check with other
  // bytes must fail, so a verifier that accepts anything does not pass.
  EXPECT_TRUE(opensslVerifies(dir_, *publicKey, *signature, kChallenge));
  EXPECT_FALSE(opensslVerifies(dir_, *publicKey, *signature, Bytes{'o', 't', 'h', 'e', 'r'}));
}

// One way of answering the prompt, and the reply it gives.
struct Answer {
  // Becomes the suffix of each instantiated test's name.
  const char* name;
  std::string action;  // a button to press, "close" the window, or "" for nobody there
  bool signs;          // else passkey_cancelled
};

// DesktopPasskey's SetUp and TearDown still run, so each answer gets its own directory and
// environments.
class DesktopPasskeyPrompt : public DesktopPasskey, public ::testing::WithParamInterface<Answer> {};

TEST_P(DesktopPasskeyPrompt, TheAnswerDecidesTheReply) {
  const Answer& answer = GetParam();
  // The key is made in this process (the keyring's secret is the same), so
  // each answer costs one helper run.
  platform::SoftwareEnclave enclave(std::make_shared<linux_stores::SecretServiceDeviceSecret>(
      StoresDesktop::directory() + "/xdg/orvik-helper-device-secret.lock"));
  // No authentication context is given at generation. The prompt is exercised only by the signing
  // run.
  auto made = enclave.generateSigningKey(kPolicy, nullptr);
  ASSERT_TRUE(made.ok()) << made.error.description;
  std::string error;
  // Written the way key files are kept: atomically, the file 0600 inside a 0700 directory. error
  // explains a failed write.
  ASSERT_TRUE(support::writeFileAtomically(key("k"), (*made.value)->dataRepresentation(), 0600, 0700, error)) << error;

  Env env = keyring_;
  // With nobody answering, a 2-second confirmation timeout in the helper's environment keeps the
  // case short, and the reply must then be passkey_cancelled.
  if (answer.action.empty()) put(env, "ORVIK_CONFIRM_TIMEOUT", "2");
  const std::string reason = "Approve the login to Harbour Works";
  auto ran = sign(env, key("k"), [&] {
    if (answer.action == "close") {
      EXPECT_TRUE(closeDialog());
    } else if (!answer.action.empty()) {
      auto seen = answerDialog(answer.action);
      EXPECT_EQ(seen.exitStatus, 0) << seen.err;
      // The script's output lists the prompt's texts, so the reason passed to sign must be among
      // them.
      EXPECT_NE(seen.out.find(reason), std::string::npos) << "the prompt shows the reason: " << seen.out;
    }
  }, reason);
  if (answer.signs) {
    ASSERT_EQ(ran.reply["ok"], true) << ran.reply << ran.err;
    auto signature = support::base64Decode(ran.reply["signature"].get<std::string>());
    ASSERT_TRUE(signature);
    // Verifying with the in-process key's public key shows the helper signed with that key file.
    EXPECT_TRUE(opensslVerifies(dir_, (*made.value)->publicKeyDER(), *signature, kChallenge));
  } else {
    // Cancel, close and timeout all give exactly this reply, with no further fields.
    EXPECT_EQ(ran.reply, (Json{{"ok", false}, {"error", "passkey_cancelled"}})) << ran.err;
  }
}

// The lambda names each case after its Answer, e.g.
// Answers/DesktopPasskeyPrompt.TheAnswerDecidesTheReply/closed.
INSTANTIATE_TEST_SUITE_P(Answers, DesktopPasskeyPrompt,
                         ::testing::Values(Answer{"allowed", "Allow", true}, Answer{"cancelled", "Cancel", false},
                                           Answer{"closed", "close", false},
                                           Answer{"not_answered_in_time", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Compared whole, so any extra field in a refusal reply fails the test.
const Json kFailed = {{"ok", false}, {"error", "passkey_failed"}};

TEST_F(DesktopPasskey, WithoutASecretServiceTheFileKeepsTheSecretAndItsKeysStayWithIt) {
  // file_ points the session bus at a socket nothing listens on, so the helper keeps its secret in
  // the file.
  auto made = run(file_, {"passkey-create", key("file.key")});
  ASSERT_EQ(made.reply["ok"], true) << made.reply << made.err;
  Bytes blob = readBytes(key("file.key"));
  ASSERT_GT(blob.size(), 5u);
  // Byte 4 is 1 when the file store sealed the key.
  EXPECT_EQ(blob[4], 1) << "the header names the file";
  EXPECT_TRUE(std::filesystem::exists(fileSecret()));
  EXPECT_EQ(sign(file_, key("file.key"), press("Allow")).reply["ok"], true);

  // Where the keyring keeps the secret: refused plainly, and kept.
  auto refused = sign(keyring_, key("file.key"));
  EXPECT_EQ(refused.reply, kFailed);
  EXPECT_NE(refused.err.find("passkey: this key was made with its device secret in the device secret file, but this "
                             "device now uses the Secret Service"),
            std::string::npos)
      << refused.err;
  // Creating over the existing key from the keyring side fails instead of making a new key. The
  // next check shows the bytes are untouched.
  EXPECT_EQ(run(keyring_, {"passkey-create", key("file.key")}).reply, kFailed);
  EXPECT_EQ(readBytes(key("file.key")), blob) << "never replaced";
}

TEST_F(DesktopPasskey, AKeyringKeyIsRefusedWhereTheFileKeepsTheSecret) {
  ASSERT_EQ(run(keyring_, {"passkey-create", key("keyring.key")}).reply["ok"], true);
  Bytes blob = readBytes(key("keyring.key"));
  // The mirror case: the refusal text must name the Secret Service as the store the key was made
  // with.
  auto refused = sign(file_, key("keyring.key"));
  EXPECT_EQ(refused.reply, kFailed);
  EXPECT_NE(refused.err.find("made with its device secret in the Secret Service"), std::string::npos) << refused.err;
  // Create over it from the file side fails as well and leaves the file byte for byte.
  EXPECT_EQ(run(file_, {"passkey-create", key("keyring.key")}).reply, kFailed);
  EXPECT_EQ(readBytes(key("keyring.key")), blob) << "never replaced";
}

}  // namespace
}  // namespace orvik::test
