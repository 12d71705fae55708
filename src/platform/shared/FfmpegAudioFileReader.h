#pragma once
// The audio file reader on FFmpeg (libavformat / libavcodec). Creating it
// silences FFmpeg's process-wide log: failures come back as error values.
#include <memory>

#include "platform/AudioFileReader.h"

namespace orvik::platform {

std::shared_ptr<platform::AudioFileReader> makeFfmpegAudioFileReader();

}  // namespace orvik::platform
