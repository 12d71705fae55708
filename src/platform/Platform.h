#pragma once
// The process-wide set of platform services of the active backend.
//
// Helper code reaches the operating system only through the service
// interfaces declared beside this file, looked up here by type:
//
//   auto& ax = platform::get<platform::Accessibility>();
//
// A backend (the simulated desktop, later a Linux one) fills a Platform with
// its implementations; the registry picks one at start-up from ORVIK_PLATFORM
// (default "sim"). Tests install a fresh simulated desktop per test.
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace orvik::platform {

class Platform {
 public:
  template <class Service>
  void provide(std::shared_ptr<Service> service) {
    std::lock_guard lock(mutex_);
    services_[std::type_index(typeid(Service))] = std::move(service);
  }

  // The service of this type. A missing service is a wiring mistake of the
  // backend, reported as std::logic_error (never seen by a well-built binary).
  template <class Service>
  Service& get() const {
    std::lock_guard lock(mutex_);
    auto it = services_.find(std::type_index(typeid(Service)));
    if (it == services_.end()) {
      throw std::logic_error(std::string("platform service missing: ") + typeid(Service).name());
    }
    return *static_cast<Service*>(it->second.get());
  }

  template <class Service>
  bool has() const {
    std::lock_guard lock(mutex_);
    return services_.count(std::type_index(typeid(Service))) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
};

// The active platform. Installing replaces the previous one; the previous one
// stays alive, so references taken from it stay valid.
Platform& current();
void install(std::shared_ptr<Platform> platform);

template <class Service>
Service& get() {
  return current().template get<Service>();
}

// Backend registry: one row per backend, chosen by name at start-up.
struct Backend {
  std::string name;
  std::function<std::shared_ptr<Platform>()> create;
};
void registerBackend(Backend backend);
// Creates and installs the backend named by ORVIK_PLATFORM (default "sim").
// Returns false with a message when the name is unknown.
bool installFromEnvironment(std::string& error);

}  // namespace orvik::platform
