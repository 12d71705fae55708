#pragma once
// The device secret kept in the desktop's Secret Service (gnome-keyring,
// KWallet, KeePassXC…) through libsecret: one item of our own schema in the
// default collection, which the session unlocks at login. It never touches
// the disk in clear; the keyring encrypts it with the user's login password.
#include <string>

#include "platform/shared/DeviceSecretStore.h"

namespace orvik::linux_stores {

class SecretServiceDeviceSecret : public platform::DeviceSecretStore {
 public:
  // Whether the session bus (DBUS_SESSION_BUS_ADDRESS; never autolaunched)
  // has a Secret Service running or ready to start.
  static bool available();

  // `lockPath`: a lock file that serialises first-time creation between
  // processes, so concurrent creators agree on one secret.
  explicit SecretServiceDeviceSecret(std::string lockPath) : lockPath_(std::move(lockPath)) {}

  Kind kind() const override { return Kind::secretService; }
  std::string description() const override { return "the Secret Service"; }
  platform::SecretLookup read() const override;
  platform::SecretLookup readOrCreate() const override;

 private:
  std::string lockPath_;
};

}  // namespace orvik::linux_stores
