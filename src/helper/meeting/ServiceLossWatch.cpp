#include "helper/meeting/ServiceLossWatch.h"

#include "support/Queue.h"
#include "support/Stdio.h"

namespace orvik {

void ServiceLossWatch::wrapExit(MeetingRecorder::Services& services) {
  services.exit = [inner = services.exit, lost = lost_](int status) {
    inner(status == 0 && lost->load() ? kExitStatus : status);
  };
}

void ServiceLossWatch::arm(platform::AudioHardware& hardware, const std::shared_ptr<MeetingRecorder>& recorder) {
  std::weak_ptr<MeetingRecorder> weak = recorder;
  listener_ = std::make_shared<const std::function<void(const std::vector<platform::AudioObjectPropertyAddress>&)>>(
      [weak, lost = lost_](const std::vector<platform::AudioObjectPropertyAddress>&) {
        if (lost->exchange(true)) return;
        support::writeStderr("record: the sound server went away; finalizing the take\n");
        if (auto recorder = weak.lock()) recorder->stop();
      });
  hardware.addPropertyListenerBlock(platform::kAudioObjectSystemObject, {platform::kAudioHardwarePropertyServiceLost},
                                    support::MainQueue::shared(), listener_);
}

}  // namespace orvik
