#pragma once
// The simulated desktop: the world, its modules, and the three ways in (the
// C++ API, a JSON world file, the control channel).
//
//   auto desktop = sim::Desktop::install();        // fresh empty world, installed as the platform
//   desktop->load(nlohmann::json::parse(R"({"apps": [...]})"));
//   desktop->world().activate(101);
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Platform.h"
#include "platform/sim/core/Module.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

class ControlChannel;

class Desktop : public std::enable_shared_from_this<Desktop> {
 public:
  Desktop();
  ~Desktop();

  // Creates an empty desktop and installs it as the process's platform.
  static std::shared_ptr<Desktop> install();
  // The desktop installed by install() or the backend, if any.
  static std::shared_ptr<Desktop> current();

  World& world() { return *world_; }
  std::shared_ptr<World> worldPtr() { return world_; }
  std::shared_ptr<platform::Platform> platform() { return platform_; }

  template <class M>
  M& module() {
    for (auto& m : modules_) {
      if (auto* found = dynamic_cast<M*>(m.get())) return *found;
    }
    throw std::logic_error("simulated desktop module missing");
  }

  // Loads a whole world document (every module reads its sections).
  // Throws std::runtime_error on a malformed document.
  void load(const nlohmann::json& world);
  // A world file: at most kMaxWorldFileBytes, nesting as deep as a request.
  static constexpr size_t kMaxWorldFileBytes = 16 * 1024 * 1024;
  void loadFile(const std::string& path);
  void loadDemo();

  // One control command; always returns a reply object with "ok".
  nlohmann::json control(const nlohmann::json& command);
  // Serves the control channel on a Unix-domain socket (owner-only).
  // Returns false with a message when the socket cannot be created.
  bool startControlChannel(const std::string& path, std::string& error);

 private:
  std::shared_ptr<World> world_;
  std::shared_ptr<platform::Platform> platform_;
  std::vector<std::unique_ptr<Module>> modules_;
  std::unique_ptr<ControlChannel> channel_;
};

// The "sim" backend: the desktop of ORVIK_SIM_WORLD (a world file) or the
// built-in demo, with the control channel on ORVIK_SIM_CONTROL, installed as
// the process's platform. Throws std::runtime_error when the world cannot be
// loaded or the channel opened.
std::shared_ptr<platform::Platform> createBackend();

}  // namespace orvik::sim
