#pragma once
// Audio formats, PCM buffers and converters: PCM to PCM (sample rate and
// channel count) and the encoder's bit-rate query for an AAC format.
//
// A converter keeps its state (resampler history, pending output) from call
// to call, so consecutive buffers convert as one continuous signal. A
// converter is used by one thread at a time; the conversion service itself
// may be called from any thread.
//
// Every backend provides this service (the shared one).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AudioHardware.h"

namespace orvik::platform {

inline constexpr uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr uint32_t kAudioFormatMPEG4AAC = fourCharCode("aac ");

enum class CommonFormat : int { Other = 0, Float32 = 1, Float64 = 2, Int16 = 3, Int32 = 4 };

struct AudioFormat {
  uint32_t formatID = kAudioFormatLinearPCM;
  CommonFormat commonFormat = CommonFormat::Float32;
  double sampleRate = 0;
  uint32_t channels = 0;
  bool interleaved = false;
  bool operator==(const AudioFormat&) const = default;
};

// Encoder settings: format, rate, channels and an optional bit rate in bits
// per second.
struct AudioSettings {
  uint32_t formatID = kAudioFormatMPEG4AAC;
  double sampleRate = 16000;
  uint32_t channels = 2;
  std::optional<int> bitRate;
};

// Planar 32-bit float frames: one vector per channel, each holding
// `frameLength` valid samples of at most `frameCapacity`.
struct PCMBuffer {
  AudioFormat format;
  uint32_t frameCapacity = 0;
  uint32_t frameLength = 0;
  std::vector<std::vector<float>> channelData;
};

enum class ConverterOutputStatus : int { HaveData = 0, InputRanDry = 1, EndOfStream = 2, Error = 3 };

class AudioConverter {
 public:
  virtual ~AudioConverter() = default;

  // Converts `frames` frames of 32-bit float input in the converter's source
  // format (interleaved when it has several channels) into `output`, which
  // must be sized for the destination format. Output channels beyond the
  // source's are silent; source channels beyond the destination's are
  // dropped (no down-mix). Everything the input allows now is produced, up
  // to the output's capacity; the rest stays pending for the next call.
  // Returns Error with a description in `error` when the conversion fails.
  virtual ConverterOutputStatus convert(const float* input, uint32_t frames, PCMBuffer& output,
                                        std::string& error) = 0;

  // For a converter into an encoded format: the bit rates the encoder can
  // apply, in ascending order. None for PCM destinations.
  virtual std::optional<std::vector<int>> applicableEncodeBitRates() const = 0;
};

class AudioConversion {
 public:
  virtual ~AudioConversion() = default;

  // A PCM format, or none when the rate or channel count is unusable.
  virtual std::optional<AudioFormat> makePCMFormat(CommonFormat common, double sampleRate, uint32_t channels,
                                                   bool interleaved) = 0;
  // An encoded format from settings (the bit rate is not part of a format),
  // or none when the settings name nothing the platform can encode.
  virtual std::optional<AudioFormat> makeFormat(const AudioSettings& settings) = 0;
  // A converter between two formats, or null when the pair is not supported
  // (only 32-bit float PCM sources are).
  virtual std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) = 0;
  // An empty buffer of the format with room for `frameCapacity` frames.
  virtual std::optional<PCMBuffer> makePCMBuffer(const AudioFormat& format, uint32_t frameCapacity) = 0;
};

}  // namespace orvik::platform
