/*
 * Implements the simulated input sources (silence, constant, sine, tones, noise, looped WAV) and
 * the burst wrapper, plus the factory that builds them from a JSON description. Each source keeps
 * its own running position (phase, elapsed time, random state or file position), so consecutive
 * render calls continue one signal. makeAudioSource builds the plain source first and wraps it in
 * a Burst only when the description has a "burst" object. Bad descriptions or files throw
 * std::runtime_error.
 */
#include "platform/sim/audio/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>

namespace orvik::sim {

namespace {

class Silence final : public AudioSource {
 public:
  void render(double, uint32_t channels, uint32_t frames, std::vector<float>& out) override {
    // Every interleaved sample of the appended block is zero.
    out.insert(out.end(), size_t(frames) * channels, 0.0f);
  }
  nlohmann::json describe() const override { return {{"kind", "silence"}}; }
};

class Constant final : public AudioSource {
 public:
  explicit Constant(float value) : value_(value) {}
  void render(double, uint32_t channels, uint32_t frames, std::vector<float>& out) override {
    out.insert(out.end(), size_t(frames) * channels, value_);
  }
  nlohmann::json describe() const override { return {{"kind", "constant"}, {"value", value_}}; }

 private:
  float value_;
};

// Phase is kept in cycles so a rate change mid-take stays continuous.
class Tones final : public AudioSource {
 public:
  Tones(std::vector<double> frequencies, double seconds, float level, std::string kind)
      : frequencies_(std::move(frequencies)), seconds_(seconds), level_(level), kind_(std::move(kind)) {}
  void render(double rate, uint32_t channels, uint32_t frames, std::vector<float>& out) override {
    for (uint32_t f = 0; f < frames; ++f) {
      // With one frequency (a sine) the tone never changes, so seconds_ is unused. With several,
      // the index cycles by elapsed time: seconds 0.5, two frequencies and 1.2 s elapsed give
      // size_t(2.4) % 2 = 0.
      size_t index = frequencies_.size() == 1 ? 0 : size_t(elapsed_ / seconds_) % frequencies_.size();
      float value = level_ * float(std::sin(2 * M_PI * phase_));
      // Phase advances by frequency over rate cycles per frame and is wrapped to [0, 1). At 440 Hz
      // and 48000 Hz that is about 0.00917 per frame.
      phase_ += frequencies_[index] / rate;
      phase_ -= std::floor(phase_);
      elapsed_ += 1.0 / rate;
      // The same value goes to every channel of the frame.
      out.insert(out.end(), channels, value);
    }
  }
  nlohmann::json describe() const override {
    if (kind_ == "sine") return {{"kind", "sine"}, {"frequency", frequencies_[0]}, {"level", level_}};
    return {{"kind", "tones"}, {"frequencies", frequencies_}, {"seconds", seconds_}, {"level", level_}};
  }

 private:
  std::vector<double> frequencies_;
  double seconds_;
  float level_;
  std::string kind_;
  double phase_ = 0;
  double elapsed_ = 0;
};

class Noise final : public AudioSource {
 public:
  Noise(float level, uint32_t seed) : level_(level), seed_(seed), random_(seed) {}
  void render(double, uint32_t channels, uint32_t frames, std::vector<float>& out) override {
    // One draw per frame, copied to all channels; a fixed seed makes the sequence repeat from
    // construction.
    std::uniform_real_distribution<float> spread(-level_, level_);
    for (uint32_t f = 0; f < frames; ++f) out.insert(out.end(), channels, spread(random_));
  }
  nlohmann::json describe() const override { return {{"kind", "noise"}, {"level", level_}, {"seed", seed_}}; }

 private:
  float level_;
  uint32_t seed_;
  std::mt19937 random_;
};

// 16-bit or 32-bit float PCM WAV, mixed to mono, played in a loop and
// stepped through at the device's rate (linear interpolation).
class WavFile final : public AudioSource {
 public:
  explicit WavFile(std::string path) : path_(std::move(path)) { load(); }
  void render(double rate, uint32_t channels, uint32_t frames, std::vector<float>& out) override {
    // Positions are in file samples. A 44100 Hz file on a 48000 Hz device steps 0.91875 file
    // samples per output frame.
    double step = fileRate_ / rate;
    for (uint32_t f = 0; f < frames; ++f) {
      size_t i = size_t(position_);
      double t = position_ - double(i);
      // The modulo makes the last sample interpolate toward the first, so the loop point has no
      // jump.
      float a = samples_[i % samples_.size()];
      float b = samples_[(i + 1) % samples_.size()];
      out.insert(out.end(), channels, float(a + (b - a) * t));
      position_ += step;
      // Subtracting the length rather than resetting to zero keeps the fractional position across
      // the loop.
      if (position_ >= double(samples_.size())) position_ -= double(samples_.size());
    }
  }
  nlohmann::json describe() const override { return {{"kind", "wav"}, {"path", path_}}; }

 private:
  void load() {
    std::ifstream in(path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Little-endian readers, as RIFF stores its fields; u32 is built from two u16 reads.
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // An unopenable file, including an empty path, yields no bytes and fails here.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
      throw std::runtime_error("audio source: not a WAV file: " + path_);
    }
    uint32_t format = 0, channels = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
      uint32_t size = u32(at + 4);
      size_t body = at + 8;
      // A chunk claiming more bytes than remain is cut to what the file holds.
      if (body + size > bytes.size()) size = uint32_t(bytes.size() - body);
      if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
        format = u16(body);
        channels = u16(body + 2);
        fileRate_ = u32(body + 4);
        bits = u16(body + 14);
        // For the extensible format the real format code is the first field of the subformat, at
        // offset 24 of the fmt body.
        if (format == 0xFFFE && size >= 26) format = u16(body + 24);
      } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && channels > 0) {
        // A bit depth of zero gives a frame size of zero, and the loop does not run.
        size_t frameBytes = size_t(channels) * bits / 8;
        for (size_t f = 0; frameBytes && f + frameBytes <= size; f += frameBytes) {
          float sum = 0;
          for (uint32_t c = 0; c < channels; ++c) {
            size_t p = body + f + c * bits / 8;
            if (format == 1 && bits == 16) {
              // Dividing by 32768 maps 16-bit samples into [-1, 1).
              sum += float(int16_t(u16(p))) / 32768.0f;
            } else if (format == 3 && bits == 32) {
              float v;
              std::memcpy(&v, bytes.data() + p, 4);
              sum += v;
            } else {
              throw std::runtime_error("audio source: only 16-bit or float WAV files: " + path_);
            }
          }
          // Channels are averaged to mono: a stereo frame of 0.5 and -0.1 becomes 0.2.
          samples_.push_back(sum / float(channels));
        }
      }
      // RIFF pads odd-sized chunks to an even length, so one pad byte is skipped.
      at = body + size + (size & 1);
    }
    if (samples_.empty() || fileRate_ <= 0) throw std::runtime_error("audio source: no samples in " + path_);
  }

  std::string path_;
  std::vector<float> samples_;
  double fileRate_ = 0;
  double position_ = 0;
};

// Another source with a stretch of its samples replaced by one value, which
// may be non-finite: a faulty driver's burst, or a click at a known time.
class Burst final : public AudioSource {
 public:
  Burst(std::unique_ptr<AudioSource> inner, double at, double seconds, float value, nlohmann::json description)
      : inner_(std::move(inner)), at_(at), seconds_(seconds), value_(value), description_(std::move(description)) {}
  void render(double rate, uint32_t channels, uint32_t frames, std::vector<float>& out) override {
    // The inner source appends first; the overwrite then indexes from where this call's block
    // began.
    size_t first = out.size();
    inner_->render(rate, channels, frames, out);
    for (uint32_t f = 0; f < frames; ++f) {
      // Time is measured per frame from the start of the first render. At 48000 Hz, atSeconds 1.0
      // and seconds 0.001 cover about 48 frames, even when the stretch falls across two calls.
      double t = elapsed_ + double(f) / rate;
      if (t >= at_ && t < at_ + seconds_) std::fill_n(out.begin() + std::ptrdiff_t(first + size_t(f) * channels), channels, value_);
    }
    elapsed_ += double(frames) / rate;
  }
  nlohmann::json describe() const override { return description_; }

 private:
  std::unique_ptr<AudioSource> inner_;
  double at_, seconds_;
  float value_;
  nlohmann::json description_;
  double elapsed_ = 0;
};

float burstValue(const nlohmann::json& value) {
  if (value.is_number()) return value.get<float>();
  // Non-finite values come from the strings "nan", "inf" and "-inf", since JSON numbers cannot
  // hold them.
  if (value == "nan") return std::numeric_limits<float>::quiet_NaN();
  if (value == "inf") return std::numeric_limits<float>::infinity();
  if (value == "-inf") return -std::numeric_limits<float>::infinity();
  throw std::runtime_error("audio source: a burst \"value\" is a number, \"nan\", \"inf\" or \"-inf\"");
}

std::unique_ptr<AudioSource> makePlainSource(const nlohmann::json& description);

}  // namespace

std::unique_ptr<AudioSource> makeAudioSource(const nlohmann::json& description) {
  auto source = makePlainSource(description);
  if (!description.contains("burst")) return source;
  const auto& burst = description["burst"];
  if (!burst.is_object()) throw std::runtime_error("audio source: \"burst\" is an object");
  // The whole description, burst included, is kept, so describe returns what was given.
  return std::make_unique<Burst>(std::move(source), burst.value("atSeconds", 0.0), burst.value("seconds", 0.001),
                                 burstValue(burst.value("value", nlohmann::json(0.0))), description);
}

namespace {

std::unique_ptr<AudioSource> makePlainSource(const nlohmann::json& description) {
  if (!description.is_object() || !description.contains("kind") || !description["kind"].is_string()) {
    throw std::runtime_error("audio source: needs a \"kind\"");
  }
  auto kind = description["kind"].get<std::string>();
  // This default level applies to sine and tones; noise reads its own default of 0.1.
  float level = description.value("level", 0.5f);
  if (kind == "silence") return std::make_unique<Silence>();
  if (kind == "constant") return std::make_unique<Constant>(description.value("value", 0.0f));
  if (kind == "sine") {
    return std::make_unique<Tones>(std::vector<double>{description.value("frequency", 440.0)}, 1.0, level, "sine");
  }
  if (kind == "tones") {
    auto frequencies = description.value("frequencies", std::vector<double>{440, 660});
    if (frequencies.empty()) throw std::runtime_error("audio source: \"frequencies\" is empty");
    // Tone steps shorter than 0.01 s are raised to 0.01; a missing frequency list defaults to 440
    // and 660 Hz.
    return std::make_unique<Tones>(frequencies, std::max(0.01, description.value("seconds", 0.5)), level, "tones");
  }
  if (kind == "noise") return std::make_unique<Noise>(description.value("level", 0.1f), description.value("seed", 1u));
  if (kind == "wav") return std::make_unique<WavFile>(description.value("path", std::string()));
  throw std::runtime_error("audio source: unknown kind \"" + kind + "\"");
}

}  // namespace

}  // namespace orvik::sim
