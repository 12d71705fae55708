#pragma once
// Audio capture devices (microphones) as the capture framework lists them.
// A device's unique ID is the same text as its hardware device UID, so a
// microphone chosen here can be found in AudioHardware. Calls return at once
// and may be made from any thread.
//
// A backend may leave this service out: "audio-inputs" answers
// "unavailable" and "record" fails with exit status 1.
#include <optional>
#include <string>
#include <vector>

namespace orvik::platform {

struct CaptureDevice {
  std::string uniqueID;
  std::string localizedName;
  bool isConnected = true;
};

class AudioCaptureDevices {
 public:
  virtual ~AudioCaptureDevices() = default;

  // Every audio capture device the platform lists, in its order, connected
  // or not.
  virtual std::vector<CaptureDevice> devices() = 0;
  // The system's default audio input, or none when there is no input.
  virtual std::optional<CaptureDevice> defaultDevice() = 0;
};

}  // namespace orvik::platform
