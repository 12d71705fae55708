#include "platform/Platform.h"

#include <cxxabi.h>

#include <cstdlib>
#include <vector>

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

}  // namespace

std::string serviceName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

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

}  // namespace orvik::platform
