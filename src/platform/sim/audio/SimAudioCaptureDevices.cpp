/*
 * Answers the capture framework from the shared audio objects under their mutex. devices() lists,
 * in the order the devices were added, each device with at least one input stream. defaultDevice()
 * reports the current default input, or nothing when that id matches no device.
 */
#include "platform/sim/audio/SimAudioCaptureDevices.h"

namespace orvik::sim {

using namespace orvik::platform;

std::vector<CaptureDevice> SimAudioCaptureDevices::devices() {
  std::lock_guard lock(objects_->mutex);
  std::vector<CaptureDevice> result;
  for (auto id : objects_->deviceOrder) {
    const auto& described = objects_->devices[id]->described;
    if (!described.inputStreams.empty()) result.push_back({described.uid, described.name, described.connected});
  }
  return result;
}

std::optional<CaptureDevice> SimAudioCaptureDevices::defaultDevice() {
  std::lock_guard lock(objects_->mutex);
  AudioObjects::Device* device = objects_->deviceByID(objects_->defaultInput);
  if (!device) return std::nullopt;
  return CaptureDevice{device->described.uid, device->described.name, device->described.connected};
}

}  // namespace orvik::sim
