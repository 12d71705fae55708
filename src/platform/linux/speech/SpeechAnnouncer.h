#pragma once
// Announcements through speech-dispatcher, the speech service Linux screen
// readers share. When no speech-dispatcher is running (it is not started
// for us), an announcement is dropped, which is noted once on standard
// error; the caller cannot tell either way, as the port promises.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Announcer.h"

namespace orvik::linux_speech {

class SpeechAnnouncer : public platform::Announcer {
 public:
  ~SpeechAnnouncer() override;
  // Levels: 90 and above important, 50 and above a message, else a
  // notification (which speech-dispatcher may drop when busy).
  void postAnnouncement(const std::string& text, int priority) override;

 private:
  std::mutex mutex_;
  void* connection_ = nullptr;  // speech-dispatcher's connection (an unnamed struct)
  bool noted_ = false;
  std::optional<std::chrono::steady_clock::time_point> lastAttempt_;
};

}  // namespace orvik::linux_speech
