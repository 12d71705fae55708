/*
 * Declares the simulated platform::Workspace, which answers the platform's questions about running
 * applications, bundle paths and identifiers, the frontmost application and activation through the
 * standard interface, drawing on a World it shares with the other simulated services. Launching,
 * opening an application with a completion callback, and adding and removing activation observers
 * all go through the interface's overrides; appRef is the one extra public entry point.
 */
#pragma once
#include <memory>

#include "platform/Workspace.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

// Running applications, bundles and activation over the simulated world.
class SimWorkspace : public platform::Workspace {
 public:
  explicit SimWorkspace(std::shared_ptr<World> world);

  void finishLaunching() override;
  platform::AppRef frontmostApplication() override;
  std::vector<platform::AppRef> runningApplications() override;
  platform::AppRef runningApplication(pid_t pid) override;
  std::optional<std::string> urlForApplication(const std::string& bundleId) override;
  std::optional<std::string> bundleIdentifierOfBundle(const std::string& path) override;
  bool bundleExists(const std::string& path) override;
  std::vector<std::string> applicationsToOpen(const std::string& url) override;
  void openApplication(const std::string& path, const platform::OpenConfiguration& configuration,
                       std::function<void(platform::AppRef, std::optional<std::string>)> completion) override;
  platform::ObserverToken addActivationObserver(platform::NotifyQueue queue,
                                                std::function<void(platform::AppRef)> callback) override;
  void removeObserver(platform::ObserverToken token) override;

  platform::AppRef appRef(pid_t pid);

 private:
  std::shared_ptr<World> world_;
};

}  // namespace orvik::sim
