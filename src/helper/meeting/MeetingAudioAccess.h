#pragma once
// The permission to capture other applications' audio, kept by the privacy
// database: "granted", "denied", "not_asked" or "unknown" (older systems, or
// the database functions are not available).
#include <string>

#include "platform/AudioCapturePermission.h"
#include "platform/SystemInfo.h"

namespace orvik::MeetingAudioAccess {

inline constexpr const char* kService = "kTCCServiceAudioCapture";

std::string status(platform::SystemInfo& system, platform::AudioCapturePermission& permission);
std::string status();

// Shows the system prompt when the permission was never asked; returns at
// once, before the user answers.
void request(platform::SystemInfo& system, platform::AudioCapturePermission& permission);
void request();

}  // namespace orvik::MeetingAudioAccess
