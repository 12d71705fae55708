// The software enclave's promises: real P-256 signatures, keys sealed under a
// device secret kept outside the key file, and a policy that cannot be
// edited or bypassed.
#include <filesystem>

#include <gmock/gmock.h>
#include <openssl/evp.h>

#include "testlib/PasskeyWorld.h"
#include "helper/passkey/Passkey.h"
#include "platform/shared/SoftwareEnclave.h"
#include "support/Base64.h"
#include "testlib/KeyFiles.h"
#include "testlib/RefusalOf.h"

namespace orvik::test {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::AccessControl;
using platform::AccessOperation;
using platform::EnclaveError;

// Unless a test supplies its own, keys are generated and confirmed under this policy, which uses
// the passkey's flags.
const AccessControl kPolicy{platform::KeyProtection::whenUnlockedThisDeviceOnly, Passkey::kKeyFlags};

// A blob in the layout keys had before their header named the store: "OSE1",
// protection, flags (13 bytes of header and additional data), then as now.
Bytes sealInFileOnlyLayout(const Bytes& secret, const Bytes& plain) {
  // The 13 bytes form the header and also serve as GCM additional data. The blob is then the
  // 12-byte nonce, the ciphertext and the 16-byte tag, which is 41 bytes plus the key.
  Bytes blob = {'O', 'S', 'E', '1', static_cast<uint8_t>(platform::KeyProtection::whenUnlockedThisDeviceOnly),
                0, 0, 0, 0, 0x40, 0, 0, 0x01};
  const size_t header = blob.size();
  // A fixed nonce is enough here, because each call seals a single payload for one comparison.
  Bytes nonce(12, 0x5a), tag(16);
  Bytes cipher(plain.size());
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int length = 0;
  // An EncryptUpdate with a null output buffer feeds the header in as authenticated data. Changing
  // any header byte therefore breaks the tag without touching the ciphertext.
  bool ok = EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, secret.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(context, nullptr, &length, blob.data(), static_cast<int>(header)) == 1 &&
            EVP_EncryptUpdate(context, cipher.data(), &length, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(context, cipher.data() + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  EVP_CIPHER_CTX_free(context);
  // Any OpenSSL failure returns an empty blob, which the caller asserts against.
  if (!ok) return {};
  for (const Bytes* part : {&nonce, &cipher, &tag}) blob.insert(blob.end(), part->begin(), part->end());
  return blob;
}

class SoftwareEnclaveTest : public PasskeyWorld {
 protected:
  // Each name gets its own secret file under the test directory, so two names act as two devices
  // with different secrets.
  platform::SoftwareEnclave device(const std::string& name) {
    return platform::SoftwareEnclave(std::make_shared<platform::DeviceSecret>(path(name + "/secret").string()));
  }
  // By default the context records a signing confirmation under kPolicy. Tests pass another
  // operation or policy to build a confirmation that must not count.
  static std::shared_ptr<platform::AuthenticationContext> confirmed(AccessOperation operation = AccessOperation::useKeySign,
                                                                    AccessControl control = kPolicy) {
    auto context = std::make_shared<platform::AuthenticationContext>();
    context->recordConfirmation(control, operation);
    return context;
  }
};

TEST_F(SoftwareEnclaveTest, SignaturesVerifyAgainstThePublicKeyOnlyOnceConfirmed) {
  auto enclave = device("a");
  auto key = enclave.generateSigningKey(kPolicy, nullptr);
  ASSERT_TRUE(key.ok()) << key.error.description;
  const Bytes message = {'h', 'e', 'l', 'l', 'o'};

  // A key generated with no context has no confirmation, so signing must fail with
  // authenticationNeeded instead of signing silently.
  auto unconfirmed = (*key.value)->sign(message);
  ASSERT_FALSE(unconfirmed.ok());
  EXPECT_EQ(unconfirmed.error.code, EnclaveError::authenticationNeeded);

  struct Case {
    const char* name;
    std::shared_ptr<platform::AuthenticationContext> context;
    bool signs;
  };
  // Only a confirmation that matches both the operation and the policy allows signing. Each of the
  // other three changes one thing and must be refused.
  const Case cases[] = {
      {"confirmed for signing", confirmed(), true},
      {"confirmed for another operation", confirmed(AccessOperation::useKeyDecrypt), false},
      {"confirmed for another policy",
       confirmed(AccessOperation::useKeySign, {kPolicy.protection, platform::kAccessControlPrivateKeyUsage}), false},
      {"fresh context", std::make_shared<platform::AuthenticationContext>(), false},
  };
  for (const auto& c : cases) {
    // Every case reloads the same blob with its own context, so a confirmation from an earlier
    // case cannot carry over.
    auto loaded = enclave.loadSigningKey((*key.value)->dataRepresentation(), c.context);
    ASSERT_TRUE(loaded.ok()) << c.name;
    auto signature = (*loaded.value)->sign(message);
    ASSERT_EQ(signature.ok(), c.signs) << c.name;
    if (c.signs) {
      EXPECT_TRUE(signatureVerifies((*key.value)->publicKeyDER(), message, *signature.value)) << c.name;
      // A signature over a different message must fail, so the verifier is really checking the
      // message.
      EXPECT_FALSE(signatureVerifies((*key.value)->publicKeyDER(), Bytes{'x'}, *signature.value)) << c.name;
    }
  }
}

TEST_F(SoftwareEnclaveTest, ABlobOpensOnlyUnderItsOwnDeviceSecretAndUnaltered) {
  auto home = device("a");
  auto blob = (*home.generateSigningKey(kPolicy, nullptr).value)->dataRepresentation();
  ASSERT_TRUE(home.loadSigningKey(blob, nullptr).ok());

  auto elsewhere = device("b");
  ASSERT_TRUE(elsewhere.generateSigningKey(kPolicy, nullptr).ok());  // device b has a secret of its own
  // Device b's secret differs from a's, so a's blob fails authentication there and reports
  // invalidKeyData.
  EXPECT_EQ(elsewhere.loadSigningKey(blob, nullptr).error.code, EnclaveError::invalidKeyData);
  // A device that never made a key still answers invalidKeyData, not some other code.
  EXPECT_EQ(device("never-used").loadSigningKey(blob, nullptr).error.code, EnclaveError::invalidKeyData);

  struct Case {
    const char* name;
    std::function<void(Bytes&)> alter;
  };
  // Going by these cases, the current header has one byte more than the old layout, for the store
  // at index 4. The flags therefore sit at 13 and the nonce starts at 14.
  const Case cases[] = {
      {"user presence dropped from the policy", [](Bytes& b) { b[13] &= 0xfe; }},
      {"one byte of the sealed key", [](Bytes& b) { b[30] ^= 0x01; }},
      {"the tag", [](Bytes& b) { b.back() ^= 0x80; }},
      {"the nonce", [](Bytes& b) { b[14] ^= 0x01; }},
      {"truncated", [](Bytes& b) { b.pop_back(); }},
      {"header only", [](Bytes& b) { b.resize(14); }},
      {"an unknown store", [](Bytes& b) { b[4] = 9; }},
      {"empty", [](Bytes& b) { b.clear(); }},
  };
  // Each change starts from a fresh copy of the good blob. Every one, including an empty or
  // header-only blob, must give invalidKeyData and nothing else.
  for (const auto& c : cases) {
    Bytes altered = blob;
    c.alter(altered);
    auto loaded = home.loadSigningKey(altered, nullptr);
    EXPECT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error.code, EnclaveError::invalidKeyData) << c.name;
  }
}

TEST_F(SoftwareEnclaveTest, KeysMadeBeforeTheHeaderNamedTheStoreStillOpenWithTheFile) {
  auto home = device("a");
  auto made = *home.generateSigningKey(kPolicy, nullptr).value;
  // The test reads device a's secret straight from its file so it can unseal the current blob and
  // reseal the same key in the old layout.
  auto secret = platform::DeviceSecret(path("a/secret").string()).read().secret;
  Bytes old = sealInFileOnlyLayout(secret, openSealedKey(secret, made->dataRepresentation()));
  ASSERT_FALSE(old.empty());

  // The old blob opens with the same public key and policy, so the 13-byte header is still read as
  // protection and flags.
  auto loaded = home.loadSigningKey(old, nullptr);
  ASSERT_TRUE(loaded.ok()) << loaded.error.description;
  EXPECT_EQ((*loaded.value)->publicKeyDER(), made->publicKeyDER());
  EXPECT_EQ((*loaded.value)->accessControl(), kPolicy);
  Bytes altered = old;
  altered[12] &= 0xfe;  // user presence dropped: the seal covers the old header too
  EXPECT_EQ(home.loadSigningKey(altered, nullptr).error.code, EnclaveError::invalidKeyData);
}

TEST_F(SoftwareEnclaveTest, TheKeyFileHoldsNoPrivateKeyInClear) {
  auto key = path("keys/k");
  // The key is created through the helper's passkey-create command, so the file checked is the one
  // the real code path writes.
  ASSERT_EQ(run({"passkey-create", key.string()}).reply()["ok"], true);
  auto blob = readBytes(key);

  auto lookup = platform::DeviceSecret(enclave().deviceSecretPath()).read();
  ASSERT_EQ(lookup.status, platform::SecretLookup::Status::found) << lookup.error;
  const Bytes* secret = &lookup.secret;
  // The secret file is readable only by its owner and its directory is private, so the secret is
  // kept apart from the key file, outside it.
  EXPECT_EQ(mode(enclave().deviceSecretPath()), 0600u);
  EXPECT_EQ(mode(std::filesystem::path(enclave().deviceSecretPath()).parent_path()), 0700u);
  EXPECT_FALSE(contains(blob, *secret));

  // openSealedKey and privateScalar unseal the blob with the device secret, which proves the blob
  // holds the key in sealed form only.
  Bytes plain = openSealedKey(*secret, blob);
  ASSERT_FALSE(plain.empty()) << "the documented layout opens with the device secret";
  Bytes raw = privateScalar(*secret, blob);
  ASSERT_FALSE(raw.empty());

  EXPECT_FALSE(contains(blob, raw));
  EXPECT_FALSE(contains(blob, plain));
  // Running passkey-create again on the same path must not echo the private scalar in its output
  // either.
  auto reply = run({"passkey-create", key.string()}).out;
  EXPECT_EQ(reply.find(support::base64Encode(raw)), std::string::npos);
}

TEST_F(SoftwareEnclaveTest, APolicyWithoutPrivateKeyUsageIsRefused) {
  auto enclave = device("a");
  // Without the private-key-usage flag, user presence alone is refused as a policy.
  EXPECT_FALSE(enclave.createAccessControl(kPolicy.protection, platform::kAccessControlUserPresence).ok());
  auto policy = enclave.createAccessControl(kPolicy.protection, Passkey::kKeyFlags);
  ASSERT_TRUE(policy.ok());
  // The accepted policy equals kPolicy, so createAccessControl keeps the protection and flags
  // unchanged.
  EXPECT_EQ(*policy.value, kPolicy);
}

TEST_F(SoftwareEnclaveTest, AnUnansweredPromptEndsAtTheInjectedWaitAsCancelled) {
  auto key = path("k").string();
  ASSERT_EQ(run({"passkey-create", key}).reply()["ok"], true);
  // A user who never answers leaves the confirmation prompt open until the wait passed to sign
  // runs out.
  user().setAnswer(sim::UserAnswer::never());
  // The 20 ms wait passed in ends the prompt, and the refusal code is passkey_cancelled.
  EXPECT_EQ(testing::refusalOf([&] { Passkey::sign(key, Bytes{1, 2, 3}, "why", std::chrono::milliseconds(20)); }),
            "passkey_cancelled");
  // A late answer arrives after the helper gave up and changes nothing.
  user().answerWaiting(sim::UserAnswer::confirm());
}

}  // namespace
}  // namespace orvik::test
