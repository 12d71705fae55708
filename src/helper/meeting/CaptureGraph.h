#pragma once
// The capture graph: a process tap of everything the machine plays (minus
// this process and its parent), a private aggregate device joining the
// default output (clock source), one microphone and the tap, and one IO
// procedure on it delivering to the sample router on the sample queue.
// Built, watched, rebuilt and torn down on the graph queue; the only hop it
// makes is a synchronous one to the sample queue, to set the router's buffer
// roles and input rate.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/meeting/AudioInputs.h"
#include "helper/meeting/SampleRouter.h"
#include "platform/AudioCaptureDevices.h"
#include "platform/AudioHardware.h"
#include "platform/SystemInfo.h"
#include "support/Queue.h"

namespace orvik {

class CaptureGraph : public std::enable_shared_from_this<CaptureGraph> {
 public:
  struct Services {
    platform::AudioHardware* hardware = nullptr;
    platform::AudioCaptureDevices* captureDevices = nullptr;
    platform::SystemInfo* system = nullptr;
    std::function<void(const std::string& line)> log;  // a diagnostic, without "record: "
    // Runs work on a queue after a delay.
    std::function<void(support::Queue&, std::chrono::nanoseconds, std::function<void()>)> after;
  };

  static constexpr int rebuildFailureLimit = 14;

  // The router and both queues must outlive the graph.
  static std::shared_ptr<CaptureGraph> create(MicrophonePreferences microphones, Services services,
                                              support::Queue& graphQueue, support::Queue& sampleQueue,
                                              SampleRouter& router);

  // On the graph queue. Builds with the first microphone candidate that
  // works and starts watching the devices; empty on success, else why not.
  std::optional<std::string> start();
  // Builds with the first microphone candidate that works; empty on
  // success, else the last candidate's failure.
  std::optional<std::string> build();
  // Takes down what build() made, in reverse order.
  void teardown();
  // For good: no rebuild follows.
  void stop();
  // From any thread: rebuild after 500 ms (requests meanwhile merge).
  void scheduleRebuild(std::string reason);

  // The microphone of the running graph.
  const std::string& microphone() const { return micUID_; }

 private:
  CaptureGraph(MicrophonePreferences microphones, Services services, support::Queue& graphQueue,
               support::Queue& sampleQueue, SampleRouter& router);

  std::optional<std::string> build(const std::string& micUID);
  std::vector<platform::AudioObjectID> ownAudioProcessObjects();
  std::vector<uint32_t> inputChannelCounts(platform::AudioObjectID device);
  std::optional<platform::AudioObjectID> deviceID(const std::string& uid);
  void resolveBufferRoles(platform::AudioObjectID aggregate, const std::string& outUID, const std::string& micUID);
  void useOnlyOurStreams(platform::AudioObjectID aggregate, platform::AudioDeviceIOProcID ioProc);
  void watchDevices();
  void unwatchDevices();
  void unwatchRate();
  void devicesChanged();
  void rateChanged();
  void rebuild(const std::string& reason);
  platform::AudioObjectPropertyListenerBlock devicesListenerBlock();
  platform::AudioObjectPropertyListenerBlock rateListenerBlock();

  const MicrophonePreferences microphones_;
  Services services_;
  support::Queue& graphQueue_;
  support::Queue& sampleQueue_;
  SampleRouter& router_;

  platform::AudioObjectID tapID_ = 0;
  platform::AudioObjectID aggregateID_ = 0;
  std::optional<platform::AudioDeviceIOProcID> ioProcID_;
  bool ioProcStarted_ = false;
  bool stopped_ = false;
  bool rebuildScheduled_ = false;
  int rebuildFailures_ = 0;
  int builds_ = 0;
  std::string outUID_;
  std::string micUID_;
  std::vector<platform::AudioObjectID> rateWatched_;
  platform::AudioObjectPropertyListenerBlock devicesListener_;
  platform::AudioObjectPropertyListenerBlock rateListener_;
  std::vector<uint32_t> watchedDeviceProperties_;
};

}  // namespace orvik
