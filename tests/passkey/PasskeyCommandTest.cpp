// The command lines as the assistant runs them: exact usage texts and exit
// statuses, reply lines, and the key file they leave behind.
#include <fstream>
#include <set>

#include <gmock/gmock.h>

#include "testlib/PasskeyWorld.h"
#include "support/Base64.h"
#include "testlib/KeyFiles.h"

namespace orvik::test {
namespace {

using ::testing::IsEmpty;
using Bytes = std::vector<uint8_t>;

// Usage texts go to standard error exactly as written here, line break included.
constexpr const char* kCreateUsage = "passkey-create <keyPath>\n";
constexpr const char* kSignUsage = "passkey-sign <keyPath> <challengeBase64> <reason>\n";

// Written in binary mode so the bytes land unchanged.
void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The shell tools a relying party would use, fed with the reply's values.
bool opensslVerifies(const std::filesystem::path& scratch, const std::string& publicKeyBase64,
                     const std::string& signatureBase64, const Bytes& message) {
  // Both values must decode as base64 before OpenSSL is asked; a bad encoding counts as a failed
  // verification.
  auto publicKey = support::base64Decode(publicKeyBase64);
  auto signature = support::base64Decode(signatureBase64);
  return publicKey && signature && test::opensslVerifies(scratch.string(), *publicKey, *signature, message);
}

struct UsageCase {
  std::vector<std::string> operands;
  std::string expected;
};

class PasskeyCommandTest : public PasskeyWorld {};

// Every malformed line exits with status 2, prints only the usage text of its command (or "unknown
// command"), writes nothing to standard output, creates no key and never prompts. The challenge
// must be strict padded base64 with no white space and no stray bits.
TEST_F(PasskeyCommandTest, MalformedCommandLinesPrintTheirUsageAndExit2) {
  const std::string key = path("k").string();
  const UsageCase cases[] = {
      {{"passkey-create"}, kCreateUsage},
      {{"passkey-create", ""}, kCreateUsage},
      {{"passkey-create", key, "extra"}, kCreateUsage},
      {{"passkey-sign", key, "aGk="}, kSignUsage},
      {{"passkey-sign", key, "aGk=", "why", "extra"}, kSignUsage},
      {{"passkey-sign", "", "aGk=", "why"}, kSignUsage},
      {{"passkey-sign", key, "aGk=", ""}, kSignUsage},
      {{"passkey-sign", key, "", "why"}, kSignUsage},
      {{"passkey-sign", key, "not base64!", "why"}, kSignUsage},
      {{"passkey-sign", key, "aGk", "why"}, kSignUsage},      // padding missing
      {{"passkey-sign", key, "aG k=", "why"}, kSignUsage},    // white space inside
      {{"passkey-sign", key, "aGk=\n", "why"}, kSignUsage},   // trailing line break
      {{"passkey-sign", key, "aGl=", "why"}, kSignUsage},     // stray bits after the last byte
      {{"passkey-list"}, "unknown command\n"},
      {{"passkey-"}, "unknown command\n"},
      {{"passkey-Create", key}, "unknown command\n"},
  };
  for (const auto& c : cases) {
    auto result = run(c.operands);
    std::string shown;
    // Brackets make empty operands visible in failure messages.
    for (const auto& operand : c.operands) shown += "[" + operand + "] ";
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.err, c.expected) << shown;
    EXPECT_THAT(result.out, IsEmpty()) << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(path("k")));
  EXPECT_THAT(user().prompts(), IsEmpty());
}

TEST_F(PasskeyCommandTest, CreateWritesAPrivateKeyFileInPrivateDirectoriesAndIsIdempotent) {
  auto key = path("profile/keys/assistant.key");
  auto first = run({"passkey-create", key.string()});
  ASSERT_EQ(first.status, 0);
  EXPECT_THAT(first.err, IsEmpty());
  auto reply = first.reply();
  // The reply has exactly these three members; the public key is taken from the reply itself
  // because its value is random.
  EXPECT_EQ(reply, (nlohmann::json{{"ok", true}, {"public_key", reply["public_key"]}, {"algorithm", "es256"}}));
  // The key file is 0600 and each directory create makes is 0700.
  EXPECT_EQ(mode(key), 0600u);
  EXPECT_EQ(mode(path("profile/keys")), 0700u);
  EXPECT_EQ(mode(path("profile")), 0700u);
  auto blob = readBytes(key);

  auto second = run({"passkey-create", key.string()});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.reply()["public_key"], reply["public_key"]);
  EXPECT_EQ(readBytes(key), blob) << "an existing key is reused, not rewritten";
  EXPECT_THAT(user().prompts(), IsEmpty()) << "creating never asks the user";

  // Nothing is left beside the key file by the atomic write; only the lock
  // file that serializes creates stays.
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(path("profile/keys"))) {
    entries.insert(entry.path().filename().string());
  }
  EXPECT_EQ(entries, (std::set<std::string>{"assistant.key", "assistant.key.lock"}));
}

// A 0644 file that holds no key is replaced by a real key at 0600, one the enclave can load and
// whose public key matches the reply.
TEST_F(PasskeyCommandTest, CreateReplacesAFileThatHoldsNoKey) {
  auto key = path("garbage.key");
  writeFile(key, "not a key at all");
  std::filesystem::permissions(key, std::filesystem::perms(0644));
  auto result = run({"passkey-create", key.string()});
  ASSERT_EQ(result.status, 0);
  ASSERT_EQ(result.reply()["ok"], true);
  EXPECT_EQ(mode(key), 0600u);
  auto blob = readBytes(key);
  auto loaded = enclave().loadSigningKey(blob, nullptr);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(support::base64Encode((*loaded.value)->publicKeyDER()), result.reply()["public_key"]);
}

TEST_F(PasskeyCommandTest, SignedChallengeVerifiesWithOpenSslAfterOnePrompt) {
  auto key = path("k").string();
  auto created = run({"passkey-create", key}).reply();
  // The challenge includes 0x00 and 0xff bytes to show that any bytes pass through base64
  // unchanged.
  const Bytes challenge = {0x00, 0x01, 0xfe, 0xff, 'c', 'h', 'a', 'l'};
  auto result = run({"passkey-sign", key, support::base64Encode(challenge), "Sign in to the assistant"});
  ASSERT_EQ(result.status, 0);
  EXPECT_THAT(result.err, IsEmpty());
  auto reply = result.reply();
  ASSERT_EQ(reply["ok"], true) << reply;
  // A signed reply holds only `ok` and `signature`.
  EXPECT_EQ(reply.size(), 2u);
  EXPECT_TRUE(opensslVerifies(path(""), created["public_key"], reply["signature"], challenge));
  // The same signature must not verify against another message.
  EXPECT_FALSE(opensslVerifies(path(""), created["public_key"], reply["signature"], Bytes{'o', 't', 'h', 'e', 'r'}));

  auto prompts = user().prompts();
  ASSERT_EQ(prompts.size(), 1u) << "the user is asked once, not again for the signature";
  EXPECT_EQ(prompts[0].reason, "Sign in to the assistant");
  EXPECT_EQ(prompts[0].operation, platform::AccessOperation::useKeySign);
  // The flags are checked against this exact value.
  EXPECT_EQ(prompts[0].control.flags, 0x40000001u);
}

// A missing key file is an ordinary reply with status 0, not an error, and the user is not asked.
TEST_F(PasskeyCommandTest, SignWithoutAKeyFileRepliesNoPasskeyWithoutAsking) {
  auto result = run({"passkey-sign", path("missing.key").string(), "aGk=", "why"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.reply(), (nlohmann::json{{"ok", false}, {"error", "no_passkey"}}));
  EXPECT_THAT(user().prompts(), IsEmpty());
}

TEST_F(PasskeyCommandTest, TheUsersAnswerDecidesTheOutcome) {
  struct Case {
    sim::UserAnswer answer;
    const char* error;  // null: signed
  };
  // Cancelling and these failure codes read as the user declining; the others read as the feature
  // being unavailable on the device.
  const Case cases[] = {
      {sim::UserAnswer::confirm(), nullptr},
      {sim::UserAnswer::cancel(), "passkey_cancelled"},
      {sim::UserAnswer::failWith(platform::ConfirmationCode::authenticationFailed), "passkey_cancelled"},
      {sim::UserAnswer::failWith(platform::ConfirmationCode::systemCancel), "passkey_cancelled"},
      {sim::UserAnswer::failWith(platform::ConfirmationCode::biometryNotEnrolled), "passkey_cancelled"},
      {sim::UserAnswer::failWith(platform::ConfirmationCode::biometryLockout), "passkey_cancelled"},
      {sim::UserAnswer::failWith(platform::ConfirmationCode::biometryNotAvailable), "passkey_unavailable"},
      {sim::UserAnswer::failWith(platform::ConfirmationCode::passcodeNotSet), "passkey_unavailable"},
      {sim::UserAnswer::failWith(platform::ConfirmationCode::notInteractive), "passkey_unavailable"},
  };
  auto key = path("k").string();
  ASSERT_EQ(run({"passkey-create", key}).reply()["ok"], true);
  for (const auto& c : cases) {
    user().setAnswer(c.answer);
    auto result = run({"passkey-sign", key, "aGk=", "why"});
    EXPECT_EQ(result.status, 0);
    auto reply = result.reply();
    if (c.error == nullptr) {
      EXPECT_EQ(reply["ok"], true) << reply;
      EXPECT_TRUE(reply.contains("signature"));
    } else {
      EXPECT_EQ(reply, (nlohmann::json{{"ok", false}, {"error", c.error}})) << "code " << c.answer.code;
    }
  }
}

// Without an enclave, create reports passkey_unavailable and leaves no file behind.
TEST_F(PasskeyCommandTest, WithoutAnEnclaveCreateIsUnavailable) {
  enclave().setAvailable(false);
  auto result = run({"passkey-create", path("k").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.reply(), (nlohmann::json{{"ok", false}, {"error", "passkey_unavailable"}}));
  EXPECT_FALSE(std::filesystem::exists(path("k")));
}

TEST_F(PasskeyCommandTest, AKeyFileMovedToAnotherDeviceDoesNotLoadThere) {
  auto key = path("k").string();
  auto original = run({"passkey-create", key}).reply();
  // Pointing the enclave at a different secret plays the part of moving the key file to another
  // device.
  enclave().setDeviceSecretPath(path("device-b/enclave-secret"));

  auto signing = run({"passkey-sign", key, "aGk=", "why"});
  EXPECT_EQ(signing.reply(), (nlohmann::json{{"ok", false}, {"error", "passkey_failed"}}));
  EXPECT_THAT(user().prompts(), IsEmpty()) << "a key that does not load is refused before asking";

  // On the new device the unusable file is replaced by a key of its own.
  auto created = run({"passkey-create", key}).reply();
  EXPECT_EQ(created["ok"], true);
  EXPECT_NE(created["public_key"], original["public_key"]);
}

// Each case breaks one step of the work; every one must end with status 0, an empty standard error
// and passkey_failed. The failure switches are reset after each case so they do not leak into the
// next.
TEST_F(PasskeyCommandTest, FailuresOfTheWorkAreFoldedIntoPasskeyFailed) {
  auto key = path("k").string();
  ASSERT_EQ(run({"passkey-create", key}).reply()["ok"], true);
  writeFile(path("plain-file"), "x");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> operands;
  };
  const Case cases[] = {
      {"generation", [&] { enclave().setFailGeneration(true); }, {"passkey-create", path("new.key").string()}},
      {"policy on create", [&] { enclave().setFailAccessControl(true); }, {"passkey-create", path("new.key").string()}},
      {"policy on sign", [&] { enclave().setFailAccessControl(true); }, {"passkey-sign", key, "aGk=", "why"}},
      {"signing", [&] { enclave().setFailSigning(true); }, {"passkey-sign", key, "aGk=", "why"}},
      {"directory under a file", [] {}, {"passkey-create", path("plain-file/k").string()}},
      {"key path is a directory", [] {}, {"passkey-sign", path("").string(), "aGk=", "why"}},
      {"garbage key on sign", [&] { writeFile(path("junk"), "junk"); }, {"passkey-sign", path("junk").string(), "aGk=", "why"}},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto result = run(c.operands);
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_THAT(result.err, IsEmpty()) << c.name;
    EXPECT_EQ(result.reply(), (nlohmann::json{{"ok", false}, {"error", "passkey_failed"}})) << c.name;
    enclave().setFailGeneration(false);
    enclave().setFailAccessControl(false);
    enclave().setFailSigning(false);
  }
  // Neither create case that failed may leave new.key behind.
  EXPECT_FALSE(std::filesystem::exists(path("new.key")));
}

}  // namespace
}  // namespace orvik::test
