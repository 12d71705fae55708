/*
 * Creates one SoundServer and passes that same shared instance to the three audio services it
 * registers on the platform, so all three share a single sound-server connection.
 */
#include "platform/linux/audio/AudioServices.h"

#include "platform/linux/audio/PulseAudioHardware.h"
#include "platform/linux/audio/PulseCaptureDevices.h"
#include "platform/linux/audio/PulseCapturePermission.h"

namespace orvik::linux_audio {

void provideAudioServices(platform::Platform& platform) {
  auto server = std::make_shared<SoundServer>();
  platform.provide<platform::AudioHardware>(std::make_shared<PulseAudioHardware>(server));
  platform.provide<platform::AudioCaptureDevices>(std::make_shared<PulseCaptureDevices>(server));
  platform.provide<platform::AudioCapturePermission>(std::make_shared<PulseCapturePermission>(server));
}

}  // namespace orvik::linux_audio
