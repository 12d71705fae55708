/*
 * Answers audio-capture permission from the world's stored preflight value. A request may replace
 * that value with the world's after-request answer, then reports the result to the completion on a
 * detached thread.
 */
#include "platform/sim/audio/SimAudioCapturePermission.h"

#include <thread>

namespace orvik::sim {

std::optional<int> SimAudioCapturePermission::preflight(const std::string& service) {
  std::lock_guard lock(objects_->mutex);
  // Other services get 2 whenever any preflight is set, and nothing otherwise.
  if (service != "kTCCServiceAudioCapture") return objects_->preflight ? std::optional<int>(2) : std::nullopt;
  return objects_->preflight;
}

bool SimAudioCapturePermission::request(const std::string& service, std::function<void(bool)> completion) {
  bool granted;
  {
    std::lock_guard lock(objects_->mutex);
    if (!objects_->preflight) return false;
    ++objects_->permissionRequests;
    if (service == "kTCCServiceAudioCapture" && objects_->answerAfterRequest)
      objects_->preflight = objects_->answerAfterRequest;
    // Only a stored 0 counts as granted: with answerAfterRequest 0, a preflight of 1 becomes 0 and
    // the completion gets true.
    granted = objects_->preflight == 0;
  }
  if (completion) std::thread([completion, granted] { completion(granted); }).detach();
  return true;
}

}  // namespace orvik::sim
