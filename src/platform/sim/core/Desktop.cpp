#include "platform/sim/core/Desktop.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/shared/SharedServices.h"
#include "platform/sim/core/ControlChannel.h"
#include "platform/sim/desktop/DesktopModule.h"
#include "platform/sim/audio/AudioWorld.h"
#include "platform/sim/contacts/ContactsModule.h"
#include "platform/sim/passkey/EnclaveModule.h"
#include "platform/sim/input/InputModule.h"
#include "platform/sim/input/TapModule.h"
#include "platform/sim/screen/ScreenModule.h"
#include "support/Json.h"

namespace orvik::sim {
namespace {

std::mutex currentMutex;
std::weak_ptr<Desktop> currentDesktop;

}  // namespace

Desktop::Desktop() : world_(std::make_shared<World>()), platform_(std::make_shared<platform::Platform>()) {
  modules_.push_back(std::make_unique<DesktopModule>(world_));
  modules_.push_back(std::make_unique<EnclaveModule>());
  modules_.push_back(std::make_unique<ContactsModule>());
  modules_.push_back(std::make_unique<AudioWorld>());
  modules_.push_back(std::make_unique<InputModule>(world_));
  modules_.push_back(std::make_unique<TapModule>(world_));
  modules_.push_back(std::make_unique<ScreenModule>(world_));
  // Shared services first: modules decorate some of them (child processes,
  // system information, the enclave), and the screen module decorates the
  // desktop module's events, so it comes after it.
  platform::provideShared(*platform_);
  for (auto& module : modules_) module->provide(*platform_);
}

Desktop::~Desktop() = default;

std::shared_ptr<Desktop> Desktop::install() {
  auto desktop = std::make_shared<Desktop>();
  platform::install(desktop->platform_);
  std::lock_guard lock(currentMutex);
  currentDesktop = desktop;
  return desktop;
}

std::shared_ptr<Desktop> Desktop::current() {
  std::lock_guard lock(currentMutex);
  return currentDesktop.lock();
}

void Desktop::load(const nlohmann::json& world) {
  if (!world.is_object()) throw std::runtime_error("a world is a JSON object");
  for (auto& module : modules_) module->load(world);
}

void Desktop::loadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read world file " + path);
  // Read at most one byte past the cap, so that an endless file (a device,
  // a pipe that never ends) is refused instead of filling memory.
  std::string text(kMaxWorldFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxWorldFileBytes) {
    throw std::runtime_error("world file " + path + " is larger than " + std::to_string(kMaxWorldFileBytes) + " bytes");
  }
  auto world = support::parseJson(text);
  if (!world) throw std::runtime_error("world file " + path + " is not JSON (or nests too deep)");
  load(*world);
}

void Desktop::loadDemo() {
  for (auto& module : modules_) module->loadDemo();
}

nlohmann::json Desktop::control(const nlohmann::json& command) {
  if (!command.is_object() || !command.contains("cmd") || !command["cmd"].is_string()) {
    return {{"ok", false}, {"error", "a command needs \"cmd\""}};
  }
  try {
    for (auto& module : modules_) {
      if (auto reply = module->control(command)) return *reply;
    }
  } catch (const std::exception& error) {
    return {{"ok", false}, {"error", error.what()}};
  }
  return {{"ok", false}, {"error", "unknown control command " + command["cmd"].get<std::string>()}};
}

bool Desktop::startControlChannel(const std::string& path, std::string& error) {
  std::weak_ptr<Desktop> weak = weak_from_this();
  channel_ = std::make_unique<ControlChannel>(path, [weak](const nlohmann::json& command) -> nlohmann::json {
    auto self = weak.lock();
    if (!self) return {{"ok", false}, {"error", "the desktop is gone"}};
    return self->control(command);
  });
  return channel_->start(error);
}

std::shared_ptr<platform::Platform> createBackend() {
  auto desktop = Desktop::install();
  const char* worldFile = std::getenv("ORVIK_SIM_WORLD");
  try {
    if (worldFile && *worldFile) {
      desktop->loadFile(worldFile);
    } else {
      desktop->loadDemo();
    }
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("simulated desktop: ") + error.what());
  }
  // A copy of the program started by the helper sees the screen-recording
  // grant as a newly started process would. The variable only narrows
  // what the world grants: a world that denies it wins.
  if (const char* fresh = std::getenv("ORVIK_SIM_SCREEN_RECORDING")) {
    desktop->world().withPermissions([&](Permissions& p) {
      bool granted = std::string(fresh) == "1" && p.screenRecordingFresh;
      p.screenRecording = granted;
      p.screenRecordingFresh = granted;
    });
  }
  if (const char* control = std::getenv("ORVIK_SIM_CONTROL"); control && *control) {
    std::string error;
    if (!desktop->startControlChannel(control, error)) {
      throw std::runtime_error("simulated desktop control channel: " + error);
    }
  }
  // Keep the desktop alive for the life of the process.
  static std::shared_ptr<Desktop> keep;
  keep = desktop;
  return desktop->platform();
}

}  // namespace orvik::sim
