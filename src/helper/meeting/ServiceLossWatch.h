#pragma once
// A recording whose audio service goes away (a sound server that stopped)
// cannot go on: the take is finished through the normal stop path, so the
// file is complete up to that moment, and the process ends with status 3
// instead of 0, so that the caller knows the take ended early.
#include <atomic>
#include <memory>

#include "helper/meeting/MeetingRecorder.h"
#include "platform/AudioHardware.h"

namespace orvik {

class ServiceLossWatch {
 public:
  static constexpr int kExitStatus = 3;

  // Makes `services` end a completed take lost this way with kExitStatus.
  // Before the recorder is created from them.
  void wrapExit(MeetingRecorder::Services& services);
  // Listens for the loss on the main queue; stops the recorder once.
  void arm(platform::AudioHardware& hardware, const std::shared_ptr<MeetingRecorder>& recorder);

 private:
  std::shared_ptr<std::atomic<bool>> lost_ = std::make_shared<std::atomic<bool>>(false);
  platform::AudioObjectPropertyListenerBlock listener_;
};

}  // namespace orvik
