#include "platform/linux/stores/DesktopEnclave.h"

#include <cstdlib>
#include <filesystem>

#include "platform/linux/stores/SecretServiceDeviceSecret.h"
#include "platform/shared/DeviceSecret.h"
#include "platform/shared/SoftwareEnclave.h"

namespace orvik::linux_stores {
namespace {

// Serialises the first creation of the secret between processes: beside the
// session bus socket when there is a runtime directory (private to the user
// by definition), else beside where the secret file would live.
std::string creationLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/orvik-helper-device-secret.lock";
  auto file = platform::DeviceSecret::defaultPath();
  if (file.empty()) return {};
  return std::filesystem::path(file).parent_path().string() + "/secret-service.lock";
}

}  // namespace

platform::SecureEnclave& DesktopEnclave::chosen() const {
  std::call_once(once_, [this] {
    auto lock = creationLockPath();
    if (!lock.empty() && SecretServiceDeviceSecret::available()) {
      chosen_ = std::make_shared<platform::SoftwareEnclave>(std::make_shared<SecretServiceDeviceSecret>(lock));
    } else {
      chosen_ = file_;
    }
  });
  return *chosen_;
}

}  // namespace orvik::linux_stores
