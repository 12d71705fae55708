#pragma once
// Announcements to assistive technologies such as a screen reader. Called on
// the main thread. Whether anything was spoken is not observable.
//
// A backend may leave this service out: "announce" then answers
// "unavailable".
#include <string>

namespace orvik::platform {

class Announcer {
 public:
  virtual ~Announcer() = default;
  // `priority`: the platform level (10 low, 50 medium, 90 high).
  virtual void postAnnouncement(const std::string& text, int priority) = 0;
};

}  // namespace orvik::platform
