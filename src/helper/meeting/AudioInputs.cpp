/*
 * Parses the microphone preference list, lists connected capture devices with the default marked,
 * and turns preferences into device UIDs to try; CaptureGraph uses candidates to choose its
 * microphone and to notice when the preferred one changes.
 */
#include "helper/meeting/AudioInputs.h"

#include <algorithm>

#include "platform/Platform.h"
#include "support/Text.h"

namespace orvik::AudioInputs {


std::optional<MicrophonePreferences> parse(std::string_view json) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  auto value = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (value.is_discarded() || !value.is_array() || value.size() > kMaxEntries) return std::nullopt;
  MicrophonePreferences result;
  for (const auto& entry : value) {
    if (entry.is_null()) {
      result.emplace_back(std::nullopt);
    } else if (entry.is_string()) {
      const auto& name = entry.get_ref<const std::string&>();
      size_t characters = support::characterCount(name);
      // Length is counted in characters, not bytes.
      if (characters == 0 || characters > kMaxNameCharacters) return std::nullopt;
      result.emplace_back(name);
    } else {
      return std::nullopt;
    }
  }
  // An empty array becomes [null], so the default input is the preference.
  if (result.empty()) result.emplace_back(std::nullopt);
  return result;
}

std::vector<platform::CaptureDevice> devices(platform::AudioCaptureDevices& capture) {
  auto all = capture.devices();
  all.erase(std::remove_if(all.begin(), all.end(), [](const auto& device) { return !device.isConnected; }), all.end());
  return all;
}

nlohmann::json reply(platform::AudioCaptureDevices& capture) {
  auto fallback = capture.defaultDevice();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& device : devices(capture)) {
    // isDefault compares unique IDs, so every device reports false when there is no default.
    list.push_back({{"id", device.uniqueID},
                    {"name", device.localizedName},
                    {"isDefault", fallback.has_value() && fallback->uniqueID == device.uniqueID}});
  }
  return {{"ok", true}, {"devices", list}};
}

nlohmann::json reply() { return reply(platform::get<platform::AudioCaptureDevices>()); }

std::vector<std::string> candidates(const MicrophonePreferences& microphones, platform::AudioCaptureDevices& capture) {
  auto connected = devices(capture);
  auto fallback = capture.defaultDevice();
  std::vector<std::string> result;
  auto add = [&](const std::string& uid) {
    if (std::find(result.begin(), result.end(), uid) == result.end()) result.push_back(uid);
  };
  for (const auto& entry : microphones) {
    if (!entry) {
      // null adds the default input's UID without checking it against the connected list.
      if (fallback) add(fallback->uniqueID);
      continue;
    }
    const platform::CaptureDevice* match = nullptr;
    int matches = 0;
    for (const auto& device : connected) {
      if (support::canonicallyEqual(device.localizedName, *entry)) {
        match = &device;
        ++matches;
      }
    }
    // A name matching several devices adds nothing, like no match; add skips UIDs already listed,
    // so [null, "Mic"] with Mic as the default gives one UID.
    if (matches == 1) add(match->uniqueID);
  }
  return result;
}

}  // namespace orvik::AudioInputs
