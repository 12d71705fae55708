/*
 * Registers one shared implementation for each of seven service types on the platform. The enclave
 * gets its own DeviceSecret built from the default path. The audio file reader comes from the
 * factory that also silences the decoding library's log.
 */
#include "platform/shared/SharedServices.h"

#include "platform/shared/AudioCodecs.h"
#include "platform/shared/DeviceSecret.h"
#include "platform/shared/FfmpegAudioFileReader.h"
#include "platform/shared/PosixChildProcesses.h"
#include "platform/shared/PosixSystemInfo.h"
#include "platform/shared/SharedImages.h"
#include "platform/shared/SoftwareEnclave.h"

namespace orvik::platform {

void provideShared(Platform& platform) {
  platform.provide<Images>(std::make_shared<SharedImages>());
  platform.provide<AudioFileReader>(makeFfmpegAudioFileReader());
  platform.provide<AudioConversion>(makeAudioConversion());
  platform.provide<AssetWriters>(makeAssetWriters());
  platform.provide<SecureEnclave>(
      std::make_shared<SoftwareEnclave>(std::make_shared<DeviceSecret>(DeviceSecret::defaultPath())));
  platform.provide<ChildProcesses>(std::make_shared<PosixChildProcesses>());
  platform.provide<SystemInfo>(std::make_shared<PosixSystemInfo>());
}

}  // namespace orvik::platform
