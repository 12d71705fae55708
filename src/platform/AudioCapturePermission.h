#pragma once
// The privacy database's audio-capture permission, reached through the
// private preflight and request functions. Both may be missing (the library
// or the symbol cannot be loaded); callers then report the state as unknown
// and never prompt. Calls return at once and may be made from any thread.
//
// A backend may leave this service out: the permission is then
// reported "unknown" and never requested.
#include <functional>
#include <optional>
#include <string>

namespace orvik::platform {

class AudioCapturePermission {
 public:
  virtual ~AudioCapturePermission() = default;

  // TCCAccessPreflight(service, no options): 0 allowed, 1 denied, other
  // values undecided. None when the function is unavailable.
  virtual std::optional<int> preflight(const std::string& service) = 0;

  // TCCAccessRequest(service, no options, completion): shows the system
  // prompt and returns at once; the completion runs later on a platform
  // thread. False (and no completion) when the function is unavailable.
  virtual bool request(const std::string& service, std::function<void(bool granted)> completion) = 0;
};

}  // namespace orvik::platform
