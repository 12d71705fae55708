#pragma once
// The small services of the simulated desktop, each a thin view over the
// world: permissions, announcements, text input, pasteboard, synthetic
// events, the window list, system information and child processes.
#include <memory>

#include "platform/Announcer.h"
#include "platform/ChildProcesses.h"
#include "platform/Events.h"
#include "platform/Pasteboard.h"
#include "platform/Permissions.h"
#include "platform/SystemInfo.h"
#include "platform/TextInput.h"
#include "platform/WindowServer.h"
#include "platform/sim/World.h"

namespace orvik::sim {

class SimPermissions : public platform::Permissions {
 public:
  explicit SimPermissions(std::shared_ptr<World> world) : world_(std::move(world)) {}
  bool accessibilityTrusted() override;
  bool accessibilityTrustedWithPrompt() override;
  platform::HIDAccess listenEventAccess() override;
  bool requestListenEventAccess() override;
  bool screenCaptureAccess() override;
  bool requestScreenCaptureAccess() override;
  bool postEventAccess() override;
  int32_t automationPermission(const std::string& bundleId, bool& addressBuilt) override;

 private:
  std::shared_ptr<World> world_;
};

class SimAnnouncer : public platform::Announcer {
 public:
  explicit SimAnnouncer(std::shared_ptr<World> world) : world_(std::move(world)) {}
  void postAnnouncement(const std::string& text, int priority) override;

 private:
  std::shared_ptr<World> world_;
};

class SimTextInput : public platform::TextInput {
 public:
  explicit SimTextInput(std::shared_ptr<World> world) : world_(std::move(world)) {}
  bool isSecureEventInputEnabled() override;
  std::shared_ptr<const platform::KeyLayout> currentKeyboardLayout() override;
  uint32_t keyboardType() override { return 40; }

 private:
  std::shared_ptr<World> world_;
};

class SimPasteboard : public platform::Pasteboard {
 public:
  explicit SimPasteboard(std::shared_ptr<World> world) : world_(std::move(world)) {}
  int64_t changeCount() override;
  std::vector<platform::PasteboardItem> items() override;
  std::optional<std::string> stringForType(const std::string& type) override;
  int64_t clearContents() override;
  bool writeItems(const std::vector<std::vector<std::pair<std::string, std::string>>>& items) override;

 private:
  std::shared_ptr<World> world_;
};

class SimEvents : public platform::Events {
 public:
  explicit SimEvents(std::shared_ptr<World> world) : world_(std::move(world)) {}
  std::optional<platform::Event> mouseEvent(platform::EventSourceState source, uint32_t type, platform::Point location,
                                            uint32_t button) override;
  std::optional<platform::Event> keyboardEvent(platform::EventSourceState source, uint16_t keyCode, bool keyDown) override;
  std::optional<platform::Event> scrollWheelEvent(platform::EventSourceState source, platform::ScrollUnit unit,
                                                  uint32_t wheelCount, int32_t wheel1, int32_t wheel2) override;
  void postToPid(pid_t pid, const platform::Event& event) override;
  void post(platform::TapLocation location, const platform::Event& event) override;
  uint64_t flagsState(platform::EventSourceState source) override;

 private:
  // Whether the next creation of this kind fails (world "event_failures":
  // {"mouse": [n, ...]} fails the n-th creation of that kind, counting from 1).
  bool creationFails(const char* kind);
  std::shared_ptr<World> world_;
};

class SimWindowServer : public platform::WindowServer {
 public:
  explicit SimWindowServer(std::shared_ptr<World> world) : world_(std::move(world)) {}
  std::vector<platform::WindowInfo> onScreenWindows() override;

 private:
  std::shared_ptr<World> world_;
};

// The real process facts, except what the world stands in for: the OS
// version, the process tree, the home folder and the program's own path.
class SimSystemInfo : public platform::SystemInfo {
 public:
  SimSystemInfo(std::shared_ptr<World> world, std::shared_ptr<platform::SystemInfo> real)
      : world_(std::move(world)), real_(std::move(real)) {}
  platform::OSVersion osVersion() const override;
  pid_t currentPid() const override;
  pid_t parentPid() const override;
  std::optional<pid_t> parentOf(pid_t pid) const override;
  std::optional<std::string> mainExecutablePath() const override;
  std::string homeDirectory() const override;
  std::string temporaryDirectory() const override;
  std::string applicationIdentifier() const override { return real_->applicationIdentifier(); }
  // The simulated desktop stands in for macOS.
  std::string platformName() const override { return "macos"; }

 private:
  std::shared_ptr<World> world_;
  std::shared_ptr<platform::SystemInfo> real_;
};

// Real child processes, except the programs the world simulates: the
// screen-capture tool path is the world's, and a copy of the helper asked
// for "permissions-now" can be made to hang, fail or answer garbage.
class SimChildProcesses : public platform::ChildProcesses {
 public:
  // `inner` runs the programs; `real` knows the program's own path.
  SimChildProcesses(std::shared_ptr<World> world, std::shared_ptr<platform::ChildProcesses> inner,
                    std::shared_ptr<platform::SystemInfo> real)
      : world_(std::move(world)), inner_(std::move(inner)), real_(std::move(real)) {}
  support::ChildResult run(const support::ChildCommand& child, std::chrono::nanoseconds timeout) override;
  std::string screenCaptureToolPath() override;

 private:
  std::shared_ptr<World> world_;
  std::shared_ptr<platform::ChildProcesses> inner_;
  std::shared_ptr<platform::SystemInfo> real_;
};

}  // namespace orvik::sim
