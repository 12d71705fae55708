#pragma once
// The process-wide set of platform services of the active backend.
//
// Helper code reaches the operating system only through the service
// interfaces declared beside this file, looked up here by type:
//
//   auto& ax = platform::get<platform::Accessibility>();
//
// A backend fills a Platform with its implementations, one per service type:
// the shared ones first (platform/shared/SharedServices.h), then its own.
// A second provide of the same type is a wiring mistake and throws; a
// backend that specialises a service it already has wraps it with decorate.
// Backends are chosen at start-up by platform/backends/Backends.h. Tests
// install a fresh simulated desktop per test.
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace orvik::platform {

// The readable name of a service type ("orvik::platform::Workspace").
std::string serviceName(const std::type_info& type);

// A service the active backend does not provide. Backends may leave out the
// services their port header says may be left out; the commands that need
// one answer their failure instead (the server logs the missing service).
class ServiceMissing : public std::logic_error {
 public:
  explicit ServiceMissing(const std::type_info& type)
      : std::logic_error("platform service missing: " + serviceName(type)), service_(serviceName(type)) {}
  const std::string& service() const { return service_; }

 private:
  std::string service_;
};

class Platform {
 public:
  // Registers the implementation of one service. Throws std::logic_error when
  // the service is already provided: replacing one silently hides which
  // implementation runs.
  template <class Service>
  void provide(std::shared_ptr<Service> service) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = services_.try_emplace(std::type_index(typeid(Service)), std::move(service));
    if (!inserted) throw std::logic_error("platform service provided twice: " + serviceName(typeid(Service)));
  }

  // Wraps the provided service: `wrap` receives it and returns the service
  // that takes its place (which keeps and forwards to the one it wraps).
  // Throws std::logic_error when there is nothing to wrap.
  template <class Service>
  void decorate(const std::function<std::shared_ptr<Service>(std::shared_ptr<Service> inner)>& wrap) {
    std::lock_guard lock(mutex_);
    auto it = services_.find(std::type_index(typeid(Service)));
    if (it == services_.end()) throw std::logic_error("nothing to decorate: " + serviceName(typeid(Service)));
    it->second = wrap(std::static_pointer_cast<Service>(it->second));
  }

  // Puts another implementation in place of a provided one, for tests that
  // mix a real service into a simulated desktop. Throws when there is none.
  template <class Service>
  void substitute(std::shared_ptr<Service> service) {
    decorate<Service>([&](std::shared_ptr<Service>) { return std::move(service); });
  }

  // The service of this type; throws ServiceMissing when the backend does not
  // provide it.
  template <class Service>
  Service& get() const {
    std::lock_guard lock(mutex_);
    auto it = services_.find(std::type_index(typeid(Service)));
    if (it == services_.end()) throw ServiceMissing(typeid(Service));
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

template <class Service>
bool has() {
  return current().template has<Service>();
}

}  // namespace orvik::platform
