/*
 * Gives each kind of secret store its name for messages.
 */
#include "platform/shared/DeviceSecretStore.h"

namespace orvik::platform {

std::string storeName(DeviceSecretStore::Kind kind) {
  switch (kind) {
    case DeviceSecretStore::Kind::file:
      return "the device secret file";
    case DeviceSecretStore::Kind::secretService:
      return "the Secret Service";
  }
  // Used for a Kind value outside the two enumerators.
  return "an unknown store";
}

}  // namespace orvik::platform
