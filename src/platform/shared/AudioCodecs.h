#pragma once
// The real audio conversion and file writing every backend uses: sample-rate
// conversion through libswresample and AAC in fragmented MPEG-4 through
// libavcodec and libavformat.
#include <memory>

#include "platform/AssetWriter.h"
#include "platform/AudioConverter.h"

namespace orvik::platform {

std::shared_ptr<AudioConversion> makeAudioConversion();
std::shared_ptr<AssetWriters> makeAssetWriters();

}  // namespace orvik::platform
