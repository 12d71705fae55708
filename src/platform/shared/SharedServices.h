#pragma once
// The services every backend shares, provided first by each backend before
// its own: images, the audio-file reader, audio conversion and the AAC
// writer, the software enclave (its secret at DeviceSecret::defaultPath()),
// POSIX child processes and POSIX system information.
#include "platform/Platform.h"

namespace orvik::platform {

void provideShared(Platform& platform);

}  // namespace orvik::platform
