#pragma once
// The device's own secret for the software enclave: 32 random bytes in a file
// readable only by its owner, kept apart from every key file. Whoever holds a
// key blob but not this file cannot use the key; a blob made under another
// device's secret does not open here.
//
// The file and its directory must belong to this user, be closed to group and
// others, and be a plain file and a real directory: a secret another user
// could have planted or can read is refused, never used.
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::platform {

struct SecretLookup {
  enum class Status {
    found,
    missing,  // nothing stored yet: a fresh device
    refused,  // there is something, but it is unsafe or unusable
  };
  Status status = Status::missing;
  std::vector<uint8_t> secret;  // kSize bytes when found
  std::string error;            // why, when not found
};

class DeviceSecret {
 public:
  static constexpr size_t kSize = 32;

  // Empty `path`: there is no private place for a secret (refused).
  explicit DeviceSecret(std::string path) : path_(std::move(path)) {}

  // $XDG_STATE_HOME/orvik-helper/enclave-secret, else
  // $HOME/.local/state/orvik-helper/enclave-secret; empty when neither is an
  // absolute path (never a shared directory such as /tmp).
  static std::string defaultPath();

  const std::string& path() const { return path_; }

  SecretLookup read() const;

  // The secret, creating it (file 0600, new directories 0700) when missing.
  // Two processes creating it at once agree on one secret. Never `missing`.
  SecretLookup readOrCreate() const;

 private:
  std::string path_;
};

}  // namespace orvik::platform
