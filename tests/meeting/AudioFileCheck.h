#pragma once
// Looks at a recorded file the way a user's tools would: ffprobe for the
// container and stream, ffmpeg for the decoded samples.
#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::testing {

inline std::string runCapture(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return output;
  std::array<char, 65536> chunk{};
  size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) output.append(chunk.data(), got);
  return output;
}

struct ProbedAudio {
  bool ok = false;
  std::string codec;
  int sampleRate = 0;
  int channels = 0;
  double durationSeconds = 0;
  std::string formatName;
};

inline ProbedAudio probe(const std::string& path) {
  ProbedAudio result;
  auto text = runCapture("ffprobe -v error -print_format json -show_format -show_streams '" + path + "' 2>/dev/null");
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.contains("streams") || json["streams"].size() != 1) return result;
  const auto& stream = json["streams"][0];
  result.codec = stream.value("codec_name", "");
  result.sampleRate = std::stoi(stream.value("sample_rate", "0"));
  result.channels = stream.value("channels", 0);
  result.durationSeconds = std::stod(json["format"].value("duration", "0"));
  result.formatName = json["format"].value("format_name", "");
  result.ok = true;
  return result;
}

// Decoded samples, one vector per channel, at the file's own rate.
inline std::vector<std::vector<float>> decode(const std::string& path, int channels) {
  auto bytes = runCapture("ffmpeg -v error -i '" + path + "' -f f32le -acodec pcm_f32le - 2>/dev/null");
  std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
  size_t frames = bytes.size() / (sizeof(float) * size_t(channels));
  const auto* samples = reinterpret_cast<const float*>(bytes.data());
  for (size_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < size_t(channels); ++c) planes[c].push_back(samples[f * size_t(channels) + c]);
  }
  return planes;
}

// Power of one frequency in a stretch of samples (Goertzel), normalised so a
// full-scale sine gives about 0.25.
// Power of one frequency, averaged over 100 ms blocks so that a phase jump
// (a window emitted late on a loaded machine) does not cancel the tone.
inline double tonePower(const std::vector<float>& samples, size_t begin, size_t end, double frequency,
                        double sampleRate) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / sampleRate);
  const size_t block = static_cast<size_t>(sampleRate / 10);
  end = std::min(end, samples.size());
  double total = 0;
  size_t blocks = 0;
  for (size_t start = begin; start + block <= end; start += block, ++blocks) {
    double s1 = 0, s2 = 0;
    for (size_t i = start; i < start + block; ++i) {
      double s0 = samples[i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    total += (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (double(block) * double(block));
  }
  return blocks ? total / double(blocks) : 0;
}

inline double rms(const std::vector<float>& samples, size_t begin, size_t end) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = begin; i < end && i < samples.size(); ++i, ++n) sum += double(samples[i]) * samples[i];
  return n ? std::sqrt(sum / double(n)) : 0;
}

}  // namespace orvik::testing
