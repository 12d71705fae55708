#pragma once
// The audio-capture permission the world sets: a preflight answer, and the
// answer a request turns it into (the completion runs on a thread of its own).
#include <memory>

#include "platform/AudioCapturePermission.h"
#include "platform/sim/audio/AudioObjects.h"

namespace orvik::sim {

class SimAudioCapturePermission : public platform::AudioCapturePermission {
 public:
  explicit SimAudioCapturePermission(std::shared_ptr<AudioObjects> objects) : objects_(std::move(objects)) {}
  std::optional<int> preflight(const std::string& service) override;
  bool request(const std::string& service, std::function<void(bool)> completion) override;

 private:
  std::shared_ptr<AudioObjects> objects_;
};

}  // namespace orvik::sim
