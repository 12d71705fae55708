#pragma once
#include <memory>
#include <mutex>

#include "platform/Accessibility.h"
#include "platform/sim/core/World.h"

namespace orvik::sim {

// The accessibility interface over the simulated world: reads and writes of
// element attributes, actions, hit tests and observers, with slow and hung
// applications costing real time up to the messaging time-out.
class SimAccessibility : public platform::Accessibility {
 public:
  explicit SimAccessibility(std::shared_ptr<World> world) : world_(std::move(world)) {}

  AXElement application(pid_t pid) override;
  AXError setMessagingTimeout(const AXElement& element, float seconds) override;
  AXError copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& out) override;
  AXError copyMultipleAttributeValues(const AXElement& element, const std::vector<std::string>& attributes,
                                      std::vector<AXValue>& out) override;
  AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& out) override;
  AXError setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value) override;
  AXError copyActionNames(const AXElement& element, std::vector<std::string>& out) override;
  AXError performAction(const AXElement& element, const std::string& action) override;
  AXError elementAtPosition(const AXElement& application, float x, float y, AXElement& out) override;
  AXError pidOf(const AXElement& element, pid_t& out) override;
  AXError createObserver(pid_t pid, platform::AXObserverCallback callback,
                         std::unique_ptr<platform::AXObserver>& out) override;

 private:
  // How long the target application takes to answer. World lock held.
  struct Delay {
    double latency = 0;
    bool hung = false;
    float timeout = 0;
  };
  Delay delayLocked(const AXElement& element);
  // Logs the call and waits as long as the application takes; returns
  // kCannotComplete when that is longer than the effective time-out.
  AXError answer(const AXElement& element, const char* call, const std::string& detail, const Delay& delay);
  AXError reach(const AXElement& element, const char* call, const std::string& detail);
  // The same, returning with `lock` (on the world mutex) held on success, so
  // that a prompt application's read takes the lock once.
  AXError reachLocked(const AXElement& element, const char* call, const std::string& detail,
                      std::unique_lock<std::mutex>& lock);
  // Reads one attribute with the world locked.
  AXError readLocked(const AXElement& element, const std::string& attribute, AXValue& out);

  std::shared_ptr<World> world_;
};

}  // namespace orvik::sim
