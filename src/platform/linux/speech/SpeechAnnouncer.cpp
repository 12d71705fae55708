#include "platform/linux/speech/SpeechAnnouncer.h"

#include <libspeechd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orvik::linux_speech {

namespace {

constexpr auto kRetryAfter = std::chrono::seconds(10);

SPDConnection* of(void* connection) { return static_cast<SPDConnection*>(connection); }

}  // namespace

SpeechAnnouncer::~SpeechAnnouncer() {
  if (connection_) spd_close(of(connection_));
}

void SpeechAnnouncer::postAnnouncement(const std::string& text, int priority) {
  std::lock_guard lock(mutex_);
  // A failed attempt costs a little memory inside libspeechd, so a missing
  // speech-dispatcher is looked for again only now and then.
  auto now = std::chrono::steady_clock::now();
  if (!connection_ && (!lastAttempt_ || now - *lastAttempt_ >= kRetryAfter)) {
    lastAttempt_ = now;
    char* error = nullptr;
    SPDConnectionAddress* address = spd_get_default_address(&error);
    std::free(error);
    error = nullptr;
    // No autospawn: speaking is for a session whose screen reader already
    // runs speech-dispatcher.
    // A socket that is not there means no server: asked anyway, libspeechd
    // would keep a little memory on its failure path.
    bool listening = address && (address->method != SPD_METHOD_UNIX_SOCKET ||
                                 (address->unix_socket_name && ::access(address->unix_socket_name, F_OK) == 0));
    if (listening) {
      connection_ = spd_open2("orvik_helper", "announce", nullptr, SPD_MODE_THREADED, address, 0, &error);
    }
    if (address) SPDConnectionAddress__free(address);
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
