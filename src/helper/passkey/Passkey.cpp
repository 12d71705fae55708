#include "helper/passkey/Passkey.h"

#include <memory>
#include <vector>

#include "helper/protocol/Refusal.h"
#include "platform/Platform.h"
#include "platform/SecureEnclave.h"
#include "platform/UserConfirmation.h"
#include "support/AtomicFile.h"
#include "support/Base64.h"
#include "support/FileLock.h"
#include "support/RegularFile.h"
#include "support/Semaphore.h"
#include "support/Stdio.h"

namespace orvik::Passkey {
namespace {

using platform::AccessControl;
using platform::SecureEnclave;

constexpr unsigned kFileMode = 0600;
constexpr unsigned kDirectoryMode = 0700;

enum class Confirmation { confirmed, cancelled, unavailable };

Json keyReady(const platform::SigningKey& key) {
  return Json{{"ok", true}, {"public_key", support::base64Encode(key.publicKeyDER())}, {"algorithm", "es256"}};
}

// A key blob is a few hundred bytes; anything much larger is not a key.
constexpr size_t kMaximumKeyFileSize = 64 * 1024;

Refusal failed() { return Refusal{"passkey_failed"}; }

// The device's own secret cannot be used (refused as unsafe, unreachable, or
// another store than the key's): the user has to act, so say why.
Refusal deviceSecretFailed(const std::string& description) {
  support::writeStderr("passkey: " + description + "\n");
  return failed();
}

std::string lockPath(const std::string& path) { return path + ".lock"; }
std::optional<AccessControl> keyPolicy(SecureEnclave& enclave) {
  return enclave.createAccessControl(platform::KeyProtection::whenUnlockedThisDeviceOnly, kKeyFlags).value;
}

// Asks the user to allow signing; on success the confirmation lives in
// `context`.
Confirmation confirm(const std::shared_ptr<platform::AuthenticationContext>& context, const AccessControl& policy,
                     const std::string& reason, std::optional<std::chrono::nanoseconds> wait) {
  struct Answer {
    support::Semaphore done;
    std::optional<platform::ConfirmationError> error;
  };
  auto answer = std::make_shared<Answer>();
  platform::get<platform::UserConfirmation>().evaluateAccessControl(
      context, policy, platform::AccessOperation::useKeySign, reason,
      [answer](std::optional<platform::ConfirmationError> error) {
        answer->error = std::move(error);
        answer->done.signal();
      });
  bool answered = true;
  if (wait) {
    answered = answer->done.waitFor(*wait);
  } else {
    answer->done.wait();
  }
  if (!answered) return Confirmation::cancelled;
  if (!answer->error) return Confirmation::confirmed;
  switch (answer->error->code) {
    case platform::ConfirmationCode::biometryNotAvailable:
    case platform::ConfirmationCode::passcodeNotSet:
    case platform::ConfirmationCode::notInteractive:
      return Confirmation::unavailable;
    default:
      return Confirmation::cancelled;
  }
}

}  // namespace

Json create(const std::string& path) {
  auto& enclave = platform::get<SecureEnclave>();
  if (!enclave.isAvailable()) throw Refusal{"passkey_unavailable"};

  // Concurrent creates on one path take turns, so the second finds the
  // first one's key instead of replacing it after handing out its own.
  std::string error;
  if (!support::makeParentDirectories(path, kDirectoryMode, error)) throw failed();
  support::FileLock lock(lockPath(path), support::FileLock::Mode::exclusive);
  if (!lock.held()) throw failed();

  std::vector<uint8_t> existing;
  switch (support::readRegularFile(path, kMaximumKeyFileSize, existing, error)) {
    case support::RegularFileRead::refused:
      throw failed();
    case support::RegularFileRead::read: {
      auto loaded = enclave.loadSigningKey(existing, nullptr);
      if (loaded.ok()) return keyReady(**loaded.value);
      // A key this device cannot open right now is kept, not replaced.
      if (loaded.error.code == platform::EnclaveError::deviceKeyFailed) {
        throw deviceSecretFailed(loaded.error.description);
      }
      break;  // anything else in the file is replaced below
    }
    case support::RegularFileRead::missing:
    case support::RegularFileRead::tooLarge:
      break;
  }

  auto policy = keyPolicy(enclave);
  if (!policy) throw failed();
  auto generated = enclave.generateSigningKey(*policy, nullptr);
  if (!generated.ok()) {
    if (generated.error.code == platform::EnclaveError::deviceKeyFailed) {
      throw deviceSecretFailed(generated.error.description);
    }
    throw failed();
  }
  const auto& key = **generated.value;
  if (!support::writeFileAtomically(path, key.dataRepresentation(), kFileMode, kDirectoryMode, error)) {
    throw failed();
  }
  return keyReady(key);
}

Json sign(const std::string& path, std::span<const uint8_t> challenge, const std::string& reason,
          std::optional<std::chrono::nanoseconds> confirmationWait) {
  // No lock here: the file is only ever replaced whole, so one read sees
  // either the old key or the new one.
  std::vector<uint8_t> bytes;
  std::string error;
  switch (support::readRegularFile(path, kMaximumKeyFileSize, bytes, error)) {
    case support::RegularFileRead::missing:
      throw Refusal{"no_passkey"};
    case support::RegularFileRead::refused:
    case support::RegularFileRead::tooLarge:
      throw failed();
    case support::RegularFileRead::read:
      break;
  }
  auto& enclave = platform::get<SecureEnclave>();
  auto loaded = enclave.loadSigningKey(bytes, nullptr);
  if (!loaded.ok()) {
    if (loaded.error.code == platform::EnclaveError::deviceKeyFailed) {
      throw deviceSecretFailed(loaded.error.description);
    }
    throw failed();
  }
  auto policy = keyPolicy(enclave);
  if (!policy) throw failed();

  auto context = platform::get<platform::UserConfirmation>().makeContext();
  switch (confirm(context, *policy, reason, confirmationWait)) {
    case Confirmation::cancelled:
      throw Refusal{"passkey_cancelled"};
    case Confirmation::unavailable:
      throw Refusal{"passkey_unavailable"};
    case Confirmation::confirmed:
      break;
  }
  // Loaded again inside the confirmed context, so signing does not ask twice.
  auto key = enclave.loadSigningKey(bytes, context);
  if (!key.ok()) throw failed();
  auto signature = (*key.value)->sign(challenge);
  if (!signature.ok()) throw failed();
  return Json{{"ok", true}, {"signature", support::base64Encode(*signature.value)}};
}

}  // namespace orvik::Passkey
