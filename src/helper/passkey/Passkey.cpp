#include "helper/passkey/Passkey.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/Platform.h"
#include "platform/SecureEnclave.h"
#include "platform/UserConfirmation.h"
#include "support/AtomicFile.h"
#include "support/Base64.h"
#include "support/Semaphore.h"

namespace orvik::Passkey {
namespace {

using platform::AccessControl;
using platform::SecureEnclave;

constexpr unsigned kFileMode = 0600;
constexpr unsigned kDirectoryMode = 0700;

enum class Confirmation { confirmed, cancelled, unavailable };

Json refused(const char* code) { return Json{{"ok", false}, {"error", code}}; }

Json keyReady(const platform::SigningKey& key) {
  return Json{{"ok", true}, {"public_key", support::base64Encode(key.publicKeyDER())}, {"algorithm", "es256"}};
}

enum class ReadOutcome { read, missing, failed };

ReadOutcome readKeyFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::error_code code;
  auto status = std::filesystem::status(path, code);
  if (status.type() == std::filesystem::file_type::not_found) return ReadOutcome::missing;
  if (code || status.type() == std::filesystem::file_type::directory) return ReadOutcome::failed;
  // The stream library reports some read errors by throwing whatever its
  // exception mask says; a key file we cannot read is a failure, not a crash.
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) return ReadOutcome::failed;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return file.bad() ? ReadOutcome::failed : ReadOutcome::read;
  } catch (const std::exception&) {
    return ReadOutcome::failed;
  }
}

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
  if (!enclave.isAvailable()) return refused("passkey_unavailable");

  std::vector<uint8_t> existing;
  if (readKeyFile(path, existing) == ReadOutcome::read) {
    auto loaded = enclave.loadSigningKey(existing, nullptr);
    if (loaded.ok()) return keyReady(**loaded.value);
    // Anything else in the file is replaced below.
  }

  auto policy = keyPolicy(enclave);
  if (!policy) return refused("passkey_failed");
  auto generated = enclave.generateSigningKey(*policy, nullptr);
  if (!generated.ok()) return refused("passkey_failed");
  const auto& key = **generated.value;

  std::string error;
  if (!support::writeFileAtomically(path, key.dataRepresentation(), kFileMode, kDirectoryMode, error)) {
    return refused("passkey_failed");
  }
  return keyReady(key);
}

Json sign(const std::string& path, std::span<const uint8_t> challenge, const std::string& reason,
          std::optional<std::chrono::nanoseconds> confirmationWait) {
  std::vector<uint8_t> bytes;
  switch (readKeyFile(path, bytes)) {
    case ReadOutcome::missing:
      return refused("no_passkey");
    case ReadOutcome::failed:
      return refused("passkey_failed");
    case ReadOutcome::read:
      break;
  }
  auto& enclave = platform::get<SecureEnclave>();
  if (!enclave.loadSigningKey(bytes, nullptr).ok()) return refused("passkey_failed");
  auto policy = keyPolicy(enclave);
  if (!policy) return refused("passkey_failed");

  auto context = platform::get<platform::UserConfirmation>().makeContext();
  switch (confirm(context, *policy, reason, confirmationWait)) {
    case Confirmation::cancelled:
      return refused("passkey_cancelled");
    case Confirmation::unavailable:
      return refused("passkey_unavailable");
    case Confirmation::confirmed:
      break;
  }
  // Loaded again inside the confirmed context, so signing does not ask twice.
  auto key = enclave.loadSigningKey(bytes, context);
  if (!key.ok()) return refused("passkey_failed");
  auto signature = (*key.value)->sign(challenge);
  if (!signature.ok()) return refused("passkey_failed");
  return Json{{"ok", true}, {"signature", support::base64Encode(*signature.value)}};
}

}  // namespace orvik::Passkey
