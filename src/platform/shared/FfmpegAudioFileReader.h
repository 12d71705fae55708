#pragma once
// The audio file reader on FFmpeg (libavformat / libavcodec).
#include <memory>

#include "platform/AudioFileReader.h"

namespace orvik::platform {

std::shared_ptr<platform::AudioFileReader> makeFfmpegAudioFileReader();

}  // namespace orvik::platform
