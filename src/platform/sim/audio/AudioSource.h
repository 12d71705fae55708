#pragma once
// What a simulated input plays: silence, a sine, noise, a sequence of tones,
// or a WAV file (looped). Sources are deterministic: the same description
// produces the same samples, whatever the timing of the IO cycles.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::sim {

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Appends `frames` frames of `channels` interleaved samples at `rate`,
  // continuing where the previous call stopped.
  virtual void render(double rate, uint32_t channels, uint32_t frames, std::vector<float>& out) = 0;
  // The description this source was made from.
  virtual nlohmann::json describe() const = 0;
};

// {"kind": "silence"} | {"kind": "sine", "frequency": 440, "level": 0.5}
// | {"kind": "noise", "level": 0.1, "seed": 1}
// | {"kind": "tones", "frequencies": [440, 660], "seconds": 0.5, "level": 0.4}
// | {"kind": "wav", "path": "..."} | {"kind": "constant", "value": 0.0001}.
// Any of them may add "burst": {"atSeconds": 1.0, "seconds": 0.001, "value":
// "nan"} (a number, "nan", "inf" or "-inf"): that stretch plays the value.
// Throws std::runtime_error naming what is wrong.
std::unique_ptr<AudioSource> makeAudioSource(const nlohmann::json& description);

}  // namespace orvik::sim
