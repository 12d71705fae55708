#pragma once
// The capture framework's view of the simulated audio hardware: devices with
// inputs, in the order they were added, and the default input.
#include <memory>

#include "platform/AudioCaptureDevices.h"
#include "platform/sim/audio/AudioObjects.h"

namespace orvik::sim {

class SimAudioCaptureDevices : public platform::AudioCaptureDevices {
 public:
  explicit SimAudioCaptureDevices(std::shared_ptr<AudioObjects> objects) : objects_(std::move(objects)) {}
  std::vector<platform::CaptureDevice> devices() override;
  std::optional<platform::CaptureDevice> defaultDevice() override;

 private:
  std::shared_ptr<AudioObjects> objects_;
};

}  // namespace orvik::sim
