/*
 * Answers the capture-device queries from the SoundServer mirror: each call holds the server lock,
 * connects when needed, and yields an empty list or none when no server answers.
 */
#include "platform/linux/audio/PulseCaptureDevices.h"

namespace orvik::linux_audio {

namespace {
platform::CaptureDevice describe(const SourceRecord& source) {
  // A source without a description shows its name instead; one whose ports are all unavailable is
  // reported as not connected.
  return {source.name, source.description.empty() ? source.name : source.description, !source.unplugged};
}
}  // namespace

std::vector<platform::CaptureDevice> PulseCaptureDevices::devices() {
  SoundServer::Lock hold(*server_);
  std::vector<platform::CaptureDevice> result;
  if (!server_->ensureConnected()) return result;
  for (const auto& [index, source] : server_->state().sources) {
    if (!source.monitor) result.push_back(describe(source));
  }
  return result;
}

std::optional<platform::CaptureDevice> PulseCaptureDevices::defaultDevice() {
  SoundServer::Lock hold(*server_);
  if (!server_->ensureConnected()) return std::nullopt;
  const SourceRecord* source = server_->state().defaultMicrophone();
  if (!source) return std::nullopt;
  return describe(*source);
}

}  // namespace orvik::linux_audio
