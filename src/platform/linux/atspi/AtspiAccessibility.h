#pragma once
// The accessibility service of the Linux backend, on AT-SPI2: the
// accessibility bus is spoken to directly over D-Bus (never through
// libatspi, whose nested dispatch deadlocks and which is single-threaded).
//
// Every call may be made from any thread; each blocks its caller only, for
// at most the effective messaging time-out, and an application that let a
// call time out fails further calls at once until it answers again.
// Observer callbacks run on the main queue.
#include <memory>
#include <string>

#include "platform/Accessibility.h"
#include "platform/linux/atspi/Context.h"

namespace orvik::atspi {

class EventStream;
class Observers;

class AtspiAccessibility : public platform::Accessibility {
 public:
  // Connects to the accessibility bus; empty with `error` set when it cannot.
  // `origin` places windows of toolkits that report window-relative positions.
  static std::shared_ptr<AtspiAccessibility> open(WindowBounds origin, std::string& error);
  AtspiAccessibility(std::shared_ptr<Bus> bus, WindowBounds origin);
  ~AtspiAccessibility() override;
  // Top-level windows are placed where the window list has them; set before use.
  void setClientArea(WindowClientArea clientArea) { context_->clientArea = std::move(clientArea); }

  platform::AXElement application(pid_t pid) override;
  platform::AXError setMessagingTimeout(const platform::AXElement& element, float seconds) override;
  platform::AXError copyAttributeValue(const platform::AXElement& element, const std::string& attribute,
                                       platform::AXValue& out) override;
  platform::AXError copyMultipleAttributeValues(const platform::AXElement& element,
                                                const std::vector<std::string>& attributes,
                                                std::vector<platform::AXValue>& out) override;
  platform::AXError isAttributeSettable(const platform::AXElement& element, const std::string& attribute,
                                        bool& out) override;
  platform::AXError setAttributeValue(const platform::AXElement& element, const std::string& attribute,
                                      const platform::AXValue& value) override;
  platform::AXError copyActionNames(const platform::AXElement& element, std::vector<std::string>& out) override;
  platform::AXError performAction(const platform::AXElement& element, const std::string& action) override;
  platform::AXError elementAtPosition(const platform::AXElement& application, float x, float y,
                                      platform::AXElement& out) override;
  platform::AXError pidOf(const platform::AXElement& element, pid_t& out) override;
  platform::AXError createObserver(pid_t pid, platform::AXObserverCallback callback,
                                   std::unique_ptr<platform::AXObserver>& out) override;
  std::unique_ptr<platform::AXWalk> beginWalk(const platform::AXElement& root) override;

 private:
  std::shared_ptr<Context> context_;
  std::shared_ptr<Observers> observers_;
  std::unique_ptr<EventStream> events_;
};

}  // namespace orvik::atspi
