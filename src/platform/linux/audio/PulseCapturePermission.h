#pragma once
// The audio-capture permission as the sound server has it. PulseAudio asks
// no one: a client that may connect (its socket and cookie) may record every
// source, monitors included. So the permission is granted while the server
// accepts this process, denied when it refuses us (access or cookie), and
// unknown when no server answers. There is nothing to prompt for: a request
// is unavailable.
#include <memory>

#include "platform/AudioCapturePermission.h"
#include "platform/linux/audio/SoundServer.h"

namespace orvik::linux_audio {

class PulseCapturePermission final : public platform::AudioCapturePermission {
 public:
  explicit PulseCapturePermission(std::shared_ptr<SoundServer> server) : server_(std::move(server)) {}

  std::optional<int> preflight(const std::string& service) override;
  bool request(const std::string& service, std::function<void(bool granted)> completion) override;

 private:
  std::shared_ptr<SoundServer> server_;
};

}  // namespace orvik::linux_audio
