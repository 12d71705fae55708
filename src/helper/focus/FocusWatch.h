#pragma once
// Reports where the user works: "focus.app" when another application comes
// to the front, "focus.window" when the front application's focused window
// changes, "focus.title" when that window's title changes. Follows exactly
// one application, the frontmost. Main thread only: the request, the
// activation notifications (main queue) and the accessibility callbacks
// (main run loop) all run there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "helper/protocol/LineSink.h"
#include "platform/AXValue.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"
#include "support/Json.h"

namespace orvik {

class FocusWatch {
 public:
  // Messaging time-out on the observed application and window elements.
  static constexpr float kMessagingTimeout = 0.25f;

  explicit FocusWatch(LineSink sink);
  ~FocusWatch();
  FocusWatch(const FocusWatch&) = delete;
  FocusWatch& operator=(const FocusWatch&) = delete;

  // {"ok": true}, or "accessibility_denied" when turning on without trust.
  // Turning on twice, or off when off, is harmless.
  support::Json turn(bool on);

  bool isOn() const { return activation_.has_value(); }
  pid_t followed() const { return pid_; }

 private:
  void switched(const platform::RunningApp& app);
  void follow(pid_t pid);
  void watchTitle(const std::optional<platform::AXElement>& element);
  void notice(const std::string& name, const platform::AXElement& element);
  // A private window's title stays out of the line.
  void emit(const char* event, const platform::AXElement& window, const std::optional<std::string>& title);
  void dropObserver();

  LineSink sink_;
  // Callbacks queued before this watch went away hold only a weak reference.
  std::shared_ptr<FocusWatch*> self_;
  std::optional<platform::ObserverToken> activation_;
  uint64_t registrations_ = 0;  // numbers each activation registration
  std::unique_ptr<platform::AXObserver> observer_;
  pid_t pid_ = 0;
  std::optional<platform::AXElement> window_;
  std::optional<std::string> lastTitle_;
};

}  // namespace orvik
