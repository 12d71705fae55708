#pragma once
// The Linux desktop's audio services, all over one sound-server connection.
#include "platform/Platform.h"

namespace orvik::linux_audio {

// Provides AudioHardware, AudioCaptureDevices and AudioCapturePermission.
// Nothing connects until a service is first used.
void provideAudioServices(platform::Platform& platform);

}  // namespace orvik::linux_audio
