#include "helper/meeting/SampleRouter.h"

#include <algorithm>
#include <cmath>

#include "helper/meeting/FiniteSample.h"

namespace orvik {

using namespace platform;

SampleRouter::SampleRouter(AudioConversion& conversion, Sink sink)
    : conversion_(conversion),
      sink_(std::move(sink)),
      canonicalFormat_{kAudioFormatLinearPCM, CommonFormat::Float32, 16000, 1, false} {}

double SampleRouter::setInputRate(double rate) {
  double old = inputRate_;
  inputRate_ = rate;
  return old;
}

void SampleRouter::route(const AudioBufferList& input) {
  for (size_t index = 0; index < input.buffers.size(); ++index) {
    bool isMic = int(index) == roles_.mic;
    if (isMic) {
      sink_.micFrame();
    } else if (int(index) != roles_.tap) {
      continue;
    }
    auto samples = convert(input.buffers[index], isMic);
    if (samples.empty()) continue;
    sink_.samples(std::move(samples), isMic);
  }
}

std::vector<float> SampleRouter::convert(const AudioBuffer& buffer, bool isMic) {
  if (!buffer.data || buffer.numberChannels == 0 || buffer.dataByteSize == 0 ||
      buffer.dataByteSize < buffer.numberChannels * 4) {
    return {};
  }
  auto frames = uint32_t(buffer.dataByteSize / (buffer.numberChannels * 4));
  auto inFormat =
      conversion_.makePCMFormat(CommonFormat::Float32, inputRate_, buffer.numberChannels, buffer.numberChannels > 1);
  if (!inFormat) return {};
  auto& side = isMic ? mic_ : system_;
  if (!side.inFormat || !(*side.inFormat == *inFormat)) {
    side.converter = conversion_.makeConverter(*inFormat, canonicalFormat_);
    side.inFormat = inFormat;
  }
  if (!side.converter) return {};
  auto capacity = uint32_t(double(frames) * (16000.0 / inputRate_)) + 64;
  auto output = conversion_.makePCMBuffer(canonicalFormat_, capacity);
  if (!output) return {};
  const auto* samples = static_cast<const float*>(buffer.data);
  const size_t count = size_t(frames) * buffer.numberChannels;
  std::vector<float> cleaned;
  if (!std::all_of(samples, samples + count, [](float s) { return std::isfinite(s); })) {
    cleaned.resize(count);
    std::transform(samples, samples + count, cleaned.begin(), finiteSample);
    samples = cleaned.data();
  }
  std::string error;
  auto status = side.converter->convert(samples, frames, *output, error);
  if (status == ConverterOutputStatus::Error || output->frameLength == 0) return {};
  const auto& channel = output->channelData[0];
  return std::vector<float>(channel.begin(), channel.begin() + output->frameLength);
}

}  // namespace orvik
