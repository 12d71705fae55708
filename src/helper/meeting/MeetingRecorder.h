#pragma once
// The meeting recorder: system audio (a process tap) and one microphone,
// written side by side as a two-channel AAC file until told to stop.
//
// Its parts each live on one serial queue: the capture graph on the graph
// queue, the sample router (the audio callback's conversion) on the sample
// queue, and the timeline (FIFOs, windows, writer, health) on the state
// queue. The recorder wires them together and runs the start-up and the stop
// sequence; the only synchronous hops are state → graph (stopping) and
// graph → sample (buffer roles and input rate).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "helper/meeting/AudioInputs.h"
#include "helper/meeting/CaptureGraph.h"
#include "helper/meeting/RecorderStopTriggers.h"
#include "helper/meeting/RecorderTimeline.h"
#include "helper/meeting/RecorderWriter.h"
#include "helper/meeting/SampleRouter.h"
#include "platform/AssetWriter.h"
#include "platform/AudioCaptureDevices.h"
#include "platform/AudioConverter.h"
#include "platform/AudioHardware.h"
#include "platform/SystemInfo.h"
#include "support/Clock.h"
#include "support/Queue.h"

namespace orvik {

class MeetingRecorder : public std::enable_shared_from_this<MeetingRecorder> {
 public:
  using Cancel = std::function<void()>;

  // What the recorder reaches outside itself. fromPlatform() gives the real
  // ones; tests replace the clock, the timers, the output and the exit.
  struct Services {
    platform::AudioHardware* hardware = nullptr;
    platform::AudioCaptureDevices* captureDevices = nullptr;
    platform::AudioConversion* conversion = nullptr;
    platform::AssetWriters* writers = nullptr;
    platform::SystemInfo* system = nullptr;
    const support::Clock* clock = nullptr;
    std::function<void(std::string_view)> writeOut;
    std::function<void(std::string_view)> writeErr;
    // Ends the process. May return in tests; callers return right after.
    std::function<void(int)> exit;
    // A strict repeating timer on a queue (first deadline after `first`).
    std::function<Cancel(support::Queue&, std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                         std::function<void()>)>
        repeating;
    std::function<void(support::Queue&, std::chrono::nanoseconds, std::function<void()>)> after;
    // The stop triggers of a real process, owned by whoever runs it; none in
    // tests.
    RecorderStopTriggers* stopTriggers = nullptr;

    static Services fromPlatform();
  };

  static std::shared_ptr<MeetingRecorder> create(std::string outputPath, MicrophonePreferences microphones,
                                                 Services services);
  ~MeetingRecorder();

  // start() once, on the main thread; stop() from anywhere, any number of
  // times.
  void start();
  void stop();

 private:
  MeetingRecorder(std::string outputPath, MicrophonePreferences microphones, Services services);

  void out(const std::string& line) const { services_.writeOut(line + "\n"); }
  void log(const std::string& line) const { services_.writeErr("record: " + line + "\n"); }
  void setup();
  void begin();

  Services services_;
  RecorderWriter writer_;
  RecorderTimeline timeline_;  // stateQueue
  SampleRouter router_;        // sampleQueue
  std::shared_ptr<CaptureGraph> graph_;  // graphQueue
  std::optional<Cancel> timer_;          // stateQueue
  // Last, so that their threads end before the parts they call go.
  support::SerialQueue stateQueue_{"orvik.record.state"};
  support::SerialQueue sampleQueue_{"orvik.record.sample"};
  support::SerialQueue graphQueue_{"orvik.record.graph"};
};

}  // namespace orvik
