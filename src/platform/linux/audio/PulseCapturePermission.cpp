/*
 * Turns the outcome of a connection attempt into a preflight answer; only the audio-capture
 * service is answered, any other gives none.
 */
#include "platform/linux/audio/PulseCapturePermission.h"

namespace orvik::linux_audio {

std::optional<int> PulseCapturePermission::preflight(const std::string& service) {
  if (service != "kTCCServiceAudioCapture") return std::nullopt;
  SoundServer::Lock hold(*server_);
  if (server_->ensureConnected()) return 0;
  int error = server_->lastError();
  // Connected gives 0; refused for access or cookie gives 1; any other failure, such as no server,
  // gives none.
  if (error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY) return 1;
  return std::nullopt;
}

// The completion is never called.
bool PulseCapturePermission::request(const std::string&, std::function<void(bool)>) { return false; }

}  // namespace orvik::linux_audio
