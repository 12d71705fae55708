#include "helper/meeting/MeetingAudioAccess.h"

#include "platform/Platform.h"

namespace orvik::MeetingAudioAccess {

namespace {
// The version gate is the Mac's; a desktop that names its own platform
// brings its own capture.
bool tapsSupported(platform::SystemInfo& system) {
  return system.platformName() != "macos" || system.osVersion().atLeast(14, 2);
}
}  // namespace

std::string status(platform::SystemInfo& system, platform::AudioCapturePermission& permission) {
  if (!tapsSupported(system)) return "unknown";
  auto answer = permission.preflight(kService);
  if (!answer) return "unknown";
  if (*answer == 0) return "granted";
  if (*answer == 1) return "denied";
  return "not_asked";
}

std::string status() {
  // A desktop without the capture permission cannot tell: "unknown".
  if (!platform::has<platform::AudioCapturePermission>()) return "unknown";
  return status(platform::get<platform::SystemInfo>(), platform::get<platform::AudioCapturePermission>());
}

void request(platform::SystemInfo& system, platform::AudioCapturePermission& permission) {
  if (!tapsSupported(system) || status(system, permission) != "not_asked") return;
  permission.request(kService, [](bool) {});
}

void request() {
  if (!platform::has<platform::AudioCapturePermission>()) return;
  request(platform::get<platform::SystemInfo>(), platform::get<platform::AudioCapturePermission>());
}

}  // namespace orvik::MeetingAudioAccess
