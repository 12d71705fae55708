// Sample-rate conversion with libswresample. The resampler context lives as
// long as the converter, so its filter history and delayed samples carry
// over from one buffer to the next.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/shared/AacEncoder.h"
#include "platform/shared/AudioCodecs.h"
#include "support/IntegerConversion.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace orvik::platform {

namespace {

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Accepts only float32 linear PCM with a positive sample rate and at least one channel;
// makeConverter checks both sides with it and makePCMBuffer its format.
bool isFloatPCM(const AudioFormat& format) {
  return format.formatID == kAudioFormatLinearPCM && format.commonFormat == CommonFormat::Float32 &&
         format.sampleRate > 0 && format.channels > 0;
}

// Turns interleaved float frames into planar output at another sample rate. Only the first
// min(from, to) channels are resampled: extra source channels are dropped and extra output
// channels are filled with silence. The converter owns the context and frees it when destroyed.
class SwrConverter final : public AudioConverter {
 public:
  SwrConverter(const AudioFormat& from, const AudioFormat& to, SwrContext* context)
      : from_(from), to_(to), shared_(std::min(from.channels, to.channels)), context_(context) {}
  ~SwrConverter() override { swr_free(&context_); }

  // The output buffer must carry exactly the target format. Passing zero frames hands swr_convert
  // a null input, which drains the samples still held in the context. Once nothing comes back, the
  // call reports InputRanDry.
  ConverterOutputStatus convert(const float* input, uint32_t frames, PCMBuffer& output,
                                std::string& error) override {
    if (!(output.format == to_) || output.channelData.size() != to_.channels) {
      error = "the output buffer does not have the converter's format";
      return ConverterOutputStatus::Error;
    }
    // Only the channels both sides have take part; take them apart here.
    planes_.resize(shared_);
    // Holds one plane pointer per shared channel, which fits the planar float layout the context
    // was set up with in makeConverter.
    std::vector<const uint8_t*> in(shared_);
    for (uint32_t c = 0; c < shared_; ++c) {
      planes_[c].resize(frames);
      // Takes apart the interleaved input. For example, with two source channels, frame 3 of
      // channel 0 is read from input[6].
      for (uint32_t f = 0; f < frames; ++f) planes_[c][f] = input[size_t(f) * from_.channels + c];
      in[c] = reinterpret_cast<const uint8_t*>(planes_[c].data());
    }
    std::vector<uint8_t*> out(shared_);
    for (uint32_t c = 0; c < to_.channels; ++c) {
      // Every output channel is sized to the full capacity, so swr can write up to frameCapacity
      // frames and the zero fill below stays in range.
      output.channelData[c].resize(output.frameCapacity);
      if (c < shared_) out[c] = reinterpret_cast<uint8_t*>(output.channelData[c].data());
    }
    // Output room is capped at frameCapacity. Samples that do not fit stay in the context and come
    // out on a later call.
    int produced = swr_convert(context_, out.data(), int(output.frameCapacity), frames ? in.data() : nullptr,
                               int(frames));
    if (produced < 0) {
      error = avErrorText(produced);
      return ConverterOutputStatus::Error;
    }
    output.frameLength = uint32_t(produced);
    // Channels the source lacks get silence over the produced frames. From mono to stereo, shared_
    // is 1, so channel 1 is zeroed.
    for (uint32_t c = shared_; c < to_.channels; ++c) {
      std::fill(output.channelData[c].begin(), output.channelData[c].begin() + produced, 0.0f);
    }
    return produced > 0 ? ConverterOutputStatus::HaveData : ConverterOutputStatus::InputRanDry;
  }

  std::optional<std::vector<int>> applicableEncodeBitRates() const override { return std::nullopt; }

 private:
  AudioFormat from_;
  AudioFormat to_;
  uint32_t shared_;
  SwrContext* context_;
  // Kept as a member so the de-interleave storage is reused from call to call instead of being
  // allocated each time.
  std::vector<std::vector<float>> planes_;
};

// PCM into AAC exists here only to ask the encoder which bit rates it takes;
// the file writer does the encoding.
class AacRateQuery final : public AudioConverter {
 public:
  explicit AacRateQuery(const AudioFormat& to) : to_(to) {}
  ConverterOutputStatus convert(const float*, uint32_t, PCMBuffer&, std::string& error) override {
    error = "encoding goes through the asset writer";
    return ConverterOutputStatus::Error;
  }
  // An encoder that reports no rates gives nullopt rather than an empty list.
  std::optional<std::vector<int>> applicableEncodeBitRates() const override {
    auto rates = aac::applicableBitRates(int(to_.sampleRate), int(to_.channels));
    if (rates.empty()) return std::nullopt;
    return rates;
  }

 private:
  AudioFormat to_;
};

class SwrAudioConversion final : public AudioConversion {
 public:
  std::optional<AudioFormat> makePCMFormat(CommonFormat common, double sampleRate, uint32_t channels,
                                           bool interleaved) override {
    // The !(sampleRate > 0) form also refuses NaN. Channel counts must lie between 1 and 64, and a
    // mono format is never marked interleaved.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate) || channels == 0 || channels > 64) return std::nullopt;
    return AudioFormat{kAudioFormatLinearPCM, common, sampleRate, channels, channels > 1 && interleaved};
  }

  std::optional<AudioFormat> makeFormat(const AudioSettings& settings) override {
    // An AAC format needs 1 to 8 channels and a sample rate that is an exact integer the encoder
    // supports. A non-integer rate is passed to that check as 0.
    if (settings.formatID != kAudioFormatMPEG4AAC || settings.channels == 0 || settings.channels > 8 ||
        !aac::supportsSampleRate(support::exactInteger<int>(settings.sampleRate).value_or(0))) {
      return std::nullopt;
    }
    return AudioFormat{kAudioFormatMPEG4AAC, CommonFormat::Other, settings.sampleRate, settings.channels, false};
  }

  std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) override {
    if (!isFloatPCM(from)) return nullptr;
    // Checked before isFloatPCM(to), since an AAC target would fail that test. An AAC target only
    // ever yields the rate query object.
    if (to.formatID == kAudioFormatMPEG4AAC) return std::make_unique<AacRateQuery>(to);
    if (!isFloatPCM(to)) return nullptr;
    // libswresample takes integer rates, so 44100.4 is rounded to 44100. If a rate cannot be
    // rounded to an int, no converter is made.
    auto toRate = support::roundedInteger<int>(to.sampleRate);
    auto fromRate = support::roundedInteger<int>(from.sampleRate);
    if (!toRate || !fromRate) return nullptr;
    // Both sides use the same default layout for the shared count, so the context only changes the
    // rate and never remixes. Dropping or padding channels is left to convert.
    uint32_t shared = std::min(from.channels, to.channels);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, int(shared));
    SwrContext* context = nullptr;
    int status = swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_FLTP, *toRate, &layout,
                                     AV_SAMPLE_FMT_FLTP, *fromRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    // On any failure after allocation, the context is freed here; otherwise ownership passes to
    // the SwrConverter.
    if (status < 0 || !context || swr_init(context) < 0) {
      swr_free(&context);
      return nullptr;
    }
    return std::make_unique<SwrConverter>(from, to, context);
  }

  std::optional<PCMBuffer> makePCMBuffer(const AudioFormat& format, uint32_t frameCapacity) override {
    if (!isFloatPCM(format)) return std::nullopt;
    PCMBuffer buffer;
    buffer.format = format;
    buffer.frameCapacity = frameCapacity;
    // Every channel starts with frameCapacity zeros, and frameLength keeps its default.
    buffer.channelData.assign(format.channels, std::vector<float>(frameCapacity));
    return buffer;
  }
};

}  // namespace

std::shared_ptr<AudioConversion> makeAudioConversion() {
  aac::quietCodecLogs();
  return std::make_shared<SwrAudioConversion>();
}

}  // namespace orvik::platform
