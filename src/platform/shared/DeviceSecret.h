#pragma once
// The device's own secret for the software enclave: 32 random bytes in a file
// readable only by its owner, kept apart from every key file. Whoever holds a
// key blob but not this file cannot use the key; a blob made under another
// device's secret does not open here.
//
// The file and its directory must belong to this user, be closed to group and
// others, and be a plain file and a real directory: a secret another user
// could have planted or can read is refused, never used.
#include <string>

#include "platform/shared/DeviceSecretStore.h"

namespace orvik::platform {

class DeviceSecret : public DeviceSecretStore {
 public:
  static constexpr size_t kSize = kSecretSize;

  // Empty `path`: there is no private place for a secret (refused).
  explicit DeviceSecret(std::string path) : path_(std::move(path)) {}

  // $XDG_STATE_HOME/orvik-helper/enclave-secret, else
  // $HOME/.local/state/orvik-helper/enclave-secret; empty when neither is an
  // absolute path (never a shared directory such as /tmp).
  static std::string defaultPath();

  const std::string& path() const { return path_; }

  Kind kind() const override { return Kind::file; }
  std::string description() const override { return "the device secret file " + path_; }
  SecretLookup read() const override;
  // Creates the file 0600 (new directories 0700) when missing.
  SecretLookup readOrCreate() const override;

 private:
  std::string path_;
};

}  // namespace orvik::platform
