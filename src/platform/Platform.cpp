#include "platform/Platform.h"

#include <cstdlib>

namespace orvik::platform {
namespace {

std::mutex& installMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Platform>& installed() {
  static std::shared_ptr<Platform> platform = std::make_shared<Platform>();
  return platform;
}

std::vector<Backend>& backends() {
  static std::vector<Backend> rows;
  return rows;
}

}  // namespace

Platform& current() {
  std::lock_guard lock(installMutex());
  return *installed();
}

void install(std::shared_ptr<Platform> platform) {
  std::lock_guard lock(installMutex());
  // A replaced platform is kept, not destroyed: a worker that outlived its
  // caller (a read abandoned at its deadline) may still be using a service.
  // Only tests install more than once.
  static std::vector<std::shared_ptr<Platform>> retired;
  retired.push_back(std::move(installed()));
  installed() = std::move(platform);
}

void registerBackend(Backend backend) {
  std::lock_guard lock(installMutex());
  backends().push_back(std::move(backend));
}

bool installFromEnvironment(std::string& error) {
  const char* chosen = std::getenv("ORVIK_PLATFORM");
  std::string name = (chosen && *chosen) ? chosen : "sim";
  std::function<std::shared_ptr<Platform>()> create;
  {
    std::lock_guard lock(installMutex());
    for (const auto& row : backends()) {
      if (row.name == name) create = row.create;
    }
  }
  if (!create) {
    error = "unknown platform backend: " + name;
    return false;
  }
  install(create());
  return true;
}

}  // namespace orvik::platform
