#pragma once
// The microphones offered to the user and the microphone preference list of
// a recording: each entry a device name, or none for the system's default
// input.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/AudioCaptureDevices.h"

namespace orvik {

using MicrophonePreferences = std::vector<std::optional<std::string>>;

namespace AudioInputs {

inline constexpr size_t kMaxEntries = 16;
inline constexpr size_t kMaxNameCharacters = 500;

// The text of the --microphones option: a JSON array of at most 16 entries,
// each null or a name of 1 to 500 characters. An empty array means [none].
// None when the text is not acceptable.
std::optional<MicrophonePreferences> parse(std::string_view json);

// Connected capture devices, in the platform's order.
std::vector<platform::CaptureDevice> devices(platform::AudioCaptureDevices& capture);

// {"ok": true, "devices": [{"id", "name", "isDefault"}...]}.
nlohmann::json reply(platform::AudioCaptureDevices& capture);
nlohmann::json reply();

// Device UIDs to try, in preference order, without repeats: a name gives
// the one connected device of that exact name (nothing when none or several
// have it); none gives the default input (nothing without one).
std::vector<std::string> candidates(const MicrophonePreferences& microphones, platform::AudioCaptureDevices& capture);

}  // namespace AudioInputs
}  // namespace orvik
