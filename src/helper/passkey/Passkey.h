#pragma once
// One device-bound signing key per key file: created on request, used to sign
// a challenge after the user confirms. Success is a reply object:
//   {"ok": true, "public_key": <Base64 DER SubjectPublicKeyInfo>, "algorithm": "es256"}
//   {"ok": true, "signature": <Base64 DER ECDSA>}
// and failure a thrown Refusal: "passkey_unavailable", "passkey_cancelled",
// "passkey_failed" or "no_passkey".
// Runs on the calling thread; `sign` blocks while the user is asked.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/AccessControl.h"

namespace orvik::Passkey {

using Json = nlohmann::json;

// Usable only with the device unlocked, only on this device, only after the
// user is present.
inline constexpr uint64_t kKeyFlags = platform::kAccessControlPrivateKeyUsage | platform::kAccessControlUserPresence;

// Returns the key already in the file when it loads (without asking the
// user); otherwise makes a new key and replaces the file with it.
Json create(const std::string& path);

// `confirmationWait` bounds how long the user is waited for; none waits as
// long as the user takes. An unanswered prompt counts as not confirmed.
Json sign(const std::string& path, std::span<const uint8_t> challenge, const std::string& reason,
          std::optional<std::chrono::nanoseconds> confirmationWait = std::nullopt);

}  // namespace orvik::Passkey
