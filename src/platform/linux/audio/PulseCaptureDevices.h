#pragma once
// Microphones as the sound server lists them: every source that is not a
// monitor of a sink. The unique ID is the source's server name (the same
// text PulseAudioHardware uses as device UID), the localized name its
// description; a source whose ports all report "not available" (a headset
// jack with nothing in it) is listed as not connected.
#include <memory>

#include "platform/AudioCaptureDevices.h"
#include "platform/linux/audio/SoundServer.h"

namespace orvik::linux_audio {

class PulseCaptureDevices final : public platform::AudioCaptureDevices {
 public:
  explicit PulseCaptureDevices(std::shared_ptr<SoundServer> server) : server_(std::move(server)) {}

  std::vector<platform::CaptureDevice> devices() override;
  std::optional<platform::CaptureDevice> defaultDevice() override;

 private:
  std::shared_ptr<SoundServer> server_;
};

}  // namespace orvik::linux_audio
