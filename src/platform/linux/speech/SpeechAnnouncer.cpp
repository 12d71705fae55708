#include "platform/linux/speech/SpeechAnnouncer.h"

#include <libspeechd.h>

#include <cstdio>
#include <cstdlib>

namespace orvik::linux_speech {

namespace {

SPDConnection* of(void* connection) { return static_cast<SPDConnection*>(connection); }

}  // namespace

SpeechAnnouncer::~SpeechAnnouncer() {
  if (connection_) spd_close(of(connection_));
}

void SpeechAnnouncer::postAnnouncement(const std::string& text, int priority) {
  std::lock_guard lock(mutex_);
  if (!connection_) {
    char* error = nullptr;
    // No autospawn: speaking is for a session whose screen reader already
    // runs speech-dispatcher.
    connection_ = spd_open2("orvik_helper", "announce", nullptr, SPD_MODE_THREADED, nullptr, 0, &error);
    std::free(error);
  }
  if (connection_) {
    SPDPriority level = priority >= 90 ? SPD_IMPORTANT : priority >= 50 ? SPD_MESSAGE : SPD_NOTIFICATION;
    if (spd_say(of(connection_), level, text.c_str()) >= 0) return;
    spd_close(of(connection_));  // the server went away; try afresh next time
    connection_ = nullptr;
  }
  if (!noted_) {
    noted_ = true;
    std::fputs("announce: speech-dispatcher is not running; announcements are not spoken\n", stderr);
  }
}

}  // namespace orvik::linux_speech
