// The device secret in the session's Secret Service (gnome-keyring), and keys
// sealed under it: real signatures, the store named in the blob, and no key
// or secret in clear in the key blob.
#include <thread>

#include <gtest/gtest.h>

#include "KeyringSecret.h"
#include "StoresDesktop.h"
#include "platform/linux/stores/SecretServiceDeviceSecret.h"
#include "platform/shared/DeviceSecret.h"
#include "platform/shared/SoftwareEnclave.h"

namespace orvik::test {
namespace {

using platform::EnclaveError;
using platform::SecretLookup;

const platform::AccessControl kPolicy{platform::KeyProtection::whenUnlockedThisDeviceOnly,
                                      platform::kAccessControlPrivateKeyUsage | platform::kAccessControlUserPresence};

std::string lockPath() { return StoresDesktop::directory() + "/xdg/orvik-helper-device-secret.lock"; }

TEST(SecretService, TheSecretIsMadeOnceInTheKeyringAndConcurrentCreatorsAgree) {
  ASSERT_TRUE(linux_stores::SecretServiceDeviceSecret::available());
  clearKeyringSecret();
  linux_stores::SecretServiceDeviceSecret store(lockPath());
  ASSERT_EQ(store.read().status, SecretLookup::Status::missing);

  std::vector<SecretLookup> made(6);
  std::vector<std::thread> threads;
  for (auto& lookup : made) threads.emplace_back([&] { lookup = store.readOrCreate(); });
  for (auto& thread : threads) thread.join();
  for (const auto& lookup : made) {
    ASSERT_EQ(lookup.status, SecretLookup::Status::found) << lookup.error;
    EXPECT_EQ(lookup.secret, made[0].secret);
  }
  EXPECT_EQ(made[0].secret.size(), 32u);
  EXPECT_EQ(store.read().secret, made[0].secret);

  // It is an item of the keyring that the desktop's own tool finds.
  EXPECT_EQ(keyringSecret(), made[0].secret);
}

TEST(SecretService, KeysSealedUnderItSignAndOpenOnlyUnderTheStoreTheyWereMadeWith) {
  auto secretService = std::make_shared<linux_stores::SecretServiceDeviceSecret>(lockPath());
  auto file = std::make_shared<platform::DeviceSecret>(StoresDesktop::home() + "/file-store/secret");
  platform::SoftwareEnclave keyring(secretService), plain(file);

  auto generated = keyring.generateSigningKey(kPolicy, nullptr);
  ASSERT_TRUE(generated.ok()) << generated.error.description;
  Bytes blob = (*generated.value)->dataRepresentation();
  ASSERT_GT(blob.size(), 14u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 5), (Bytes{'O', 'S', 'E', '2', 2})) << "the blob names its store";

  auto confirmed = std::make_shared<platform::AuthenticationContext>();
  confirmed->recordConfirmation(kPolicy, platform::AccessOperation::useKeySign);
  auto loaded = keyring.loadSigningKey(blob, confirmed);
  ASSERT_TRUE(loaded.ok()) << loaded.error.description;
  const Bytes message = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
  auto signature = (*loaded.value)->sign(message);
  ASSERT_TRUE(signature.ok());
  EXPECT_TRUE(opensslVerifies(StoresDesktop::directory(), (*loaded.value)->publicKeyDER(), *signature.value, message));

  // Under the other store, in both directions: a clear refusal, not "another device".
  auto elsewhere = plain.loadSigningKey(blob, nullptr);
  EXPECT_EQ(elsewhere.error.code, EnclaveError::deviceKeyFailed);
  EXPECT_NE(elsewhere.error.description.find("Secret Service"), std::string::npos) << elsewhere.error.description;
  auto fileBlob = (*plain.generateSigningKey(kPolicy, nullptr).value)->dataRepresentation();
  EXPECT_EQ(fileBlob[4], 1);
  EXPECT_EQ(keyring.loadSigningKey(fileBlob, nullptr).error.code, EnclaveError::deviceKeyFailed);
  Bytes relabelled = blob;
  relabelled[4] = 1;  // claims the file store: the sealed data no longer opens
  EXPECT_FALSE(plain.loadSigningKey(relabelled, nullptr).ok());

  // Neither the private key nor the device secret is in the blob in clear.
  auto secret = secretService->read().secret;
  Bytes scalar = privateScalar(secret, blob);
  ASSERT_EQ(scalar.size(), 32u) << "the documented layout opens with the keyring's secret";
  EXPECT_FALSE(contains(blob, scalar));
  EXPECT_FALSE(contains(blob, secret));
}

}  // namespace
}  // namespace orvik::test
