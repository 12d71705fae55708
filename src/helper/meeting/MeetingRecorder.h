#pragma once
// The meeting recorder: system audio (a process tap) and one microphone,
// written side by side as a two-channel AAC file until told to stop.
//
// Three serial queues own the fields: stateQueue (timeline, FIFOs, counters,
// writer once recording, stop flags), sampleQueue (the audio callback,
// conversion, buffer roles and input rate) and graphQueue (every capture
// graph object and listener). Each field is touched only on its queue; the
// only synchronous hops are stateQueue → graphQueue and graphQueue →
// sampleQueue. The methods are split by concern across
// MeetingRecorder.cpp (lifecycle), MeetingRecorderGraph.cpp (capture graph),
// MeetingRecorderWindows.cpp (windows and encoding) and
// MeetingRecorderHealth.cpp (stall and microphone checks).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/meeting/AudioInputs.h"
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
    // Stop triggers of a real process: signal sources, the standard-input
    // watcher and the parent watch. Empty in tests.
    std::function<void(MeetingRecorder&)> installStopTriggers;

    static Services fromPlatform();
  };

  static std::shared_ptr<MeetingRecorder> create(std::string outputPath, MicrophonePreferences microphones,
                                                 Services services);
  ~MeetingRecorder();

  // Lifecycle. start() once, on the main thread; stop() from anywhere, any
  // number of times.
  void start();
  void stop();
  void setup();

  // Capture graph, on graphQueue.
  std::optional<std::string> buildGraph();
  std::optional<std::string> buildGraph(const std::string& micUID);
  void teardownAudio();
  void watchDevices();
  void unwatchDevices();
  void unwatchRate();
  void devicesChanged();
  void rateChanged();
  void scheduleRebuild(std::string reason);
  void rebuild(const std::string& reason);
  std::vector<platform::AudioObjectID> ownAudioProcessObjects();
  std::vector<uint32_t> inputChannelCounts(platform::AudioObjectID device);
  std::optional<platform::AudioObjectID> deviceID(const std::string& uid);
  void useOnlyOurStreams(platform::AudioObjectID aggregate, platform::AudioDeviceIOProcID ioProc);
  // On sampleQueue.
  void resolveBufferRoles(platform::AudioObjectID aggregate, const std::string& outUID, const std::string& micUID);

  // Samples and windows.
  void handleInput(const platform::AudioBufferList& input);              // sampleQueue
  std::vector<float> convert(const platform::AudioBuffer& buffer, bool isMic);  // sampleQueue
  void enqueue(std::vector<float> samples, bool mic);                     // stateQueue
  static std::vector<float> pull(std::vector<float>& fifo, size_t count);
  bool emitWindow();  // stateQueue
  void tick();        // stateQueue
  std::vector<int> encoderBitRates();
  // Empty on success, else the error's description.
  std::optional<std::string> setupWriter();
  void beginTimeline();   // stateQueue
  void flushAndFinish();  // stateQueue

  // Health, on stateQueue.
  void checkStall();
  bool nothingArriving() const;
  void maybeWarnMicSilent();
  void micCheckAfterStart();

  support::Queue& stateQueueRef() { return stateQueue; }
  support::Queue& sampleQueueRef() { return sampleQueue; }
  support::Queue& graphQueueRef() { return graphQueue; }

  // Fixed values.
  static constexpr int preferredBitRate = 96000;
  static constexpr int windowSize = 800;
  static constexpr int64_t windowMs = 50;
  static constexpr size_t fifoCap = 480000;
  static constexpr int64_t maxWindowsPerTick = 200;
  static constexpr float audibleRmsFloor = 0.005f;
  static constexpr float micDeadPeakFloor = 0.0005f;
  static constexpr int64_t micDeadMinTotalWindows = 1200;
  static constexpr int64_t micDeadMinSysAudibleWindows = 100;
  static constexpr uint64_t stallAfterNs = 5'000'000'000ull;
  static constexpr uint64_t stallWarnAfterNs = 15'000'000'000ull;
  static constexpr uint64_t stallRebuildEveryNs = 10'000'000'000ull;
  static constexpr int64_t drainIterationLimit = 10000;
  static constexpr int rebuildFailureLimit = 14;

  // Fields, in the order of their description; each commented with its queue.
  const MicrophonePreferences microphones;
  const std::string outputPath;
  const platform::AudioFormat canonicalFormat;
  const platform::AudioFormat outputFormat;
  // stateQueue (set up by setup() before the timer exists)
  int bitRate = 0;
  std::vector<int> offeredBitRates;
  std::vector<int> untriedBitRates;
  std::vector<std::string> refusedBitRates;
  int64_t audibleWindows = 0;
  int64_t totalWindows = 0;
  int64_t sysAudibleWindows = 0;
  int64_t micAudibleWindows = 0;
  float micPeak = 0;
  bool micSilentWarned = false;
  // graphQueue
  platform::AudioObjectID tapID = 0;
  platform::AudioObjectID aggregateID = 0;
  std::optional<platform::AudioDeviceIOProcID> ioProcID;
  bool ioProcStarted = false;
  // sampleQueue
  int micBufferIndex = 0;
  int tapBufferIndex = 1;
  double inputSampleRate = 48000.0;
  // stateQueue; setup() creates them under writerSetup, which a stop before
  // the timeline also takes to drop them.
  std::mutex writerSetup;
  std::shared_ptr<platform::AssetWriter> writer;
  std::shared_ptr<platform::AssetWriterInput> audioInput;
  std::vector<float> systemFIFO;
  std::vector<float> micFIFO;
  // sampleQueue
  std::unique_ptr<platform::AudioConverter> systemConverter;
  std::optional<platform::AudioFormat> systemInFormat;
  std::unique_ptr<platform::AudioConverter> micConverter;
  std::optional<platform::AudioFormat> micInFormat;
  // stateQueue
  int64_t emittedFrames = 0;
  uint64_t timelineStartNs = 0;
  bool sessionStarted = false;
  bool stopRequested = false;
  bool finishing = false;
  bool micFrameArrived = false;
  std::optional<Cancel> timer;
  uint64_t lastSysInputNs = 0;
  uint64_t lastMicInputNs = 0;
  bool stalled = false;
  bool stallWarned = false;
  int64_t stalledWindows = 0;
  uint64_t stallSinceNs = 0;
  uint64_t stallRebuildAskedNs = 0;
  // graphQueue
  bool graphStopped = false;
  bool rebuildScheduled = false;
  int rebuildFailures = 0;
  int graphBuilds = 0;
  std::string graphOutUID;
  std::string graphMicUID;
  std::vector<platform::AudioObjectID> rateWatched;
  platform::AudioObjectPropertyListenerBlock devicesListener;
  platform::AudioObjectPropertyListenerBlock rateListener;
  std::vector<uint32_t> watchedDeviceProperties;

 private:
  MeetingRecorder(std::string outputPath, MicrophonePreferences microphones, Services services);

  uint64_t now() const { return services_.clock->nowNs(); }
  void out(const std::string& line) const { services_.writeOut(line + "\n"); }
  void err(const std::string& line) const { services_.writeErr("record: " + line + "\n"); }
  bool quiet(uint64_t lastArrivalNs, uint64_t nowNs) const;
  platform::AudioObjectPropertyListenerBlock devicesListenerBlock();
  platform::AudioObjectPropertyListenerBlock rateListenerBlock();

  Services services_;
  support::SerialQueue stateQueue{"orvik.record.state"};
  support::SerialQueue sampleQueue{"orvik.record.sample"};
  support::SerialQueue graphQueue{"orvik.record.graph"};
};

// Decimal text of a sample rate: shortest form that reads back the same, with
// at least one fractional digit (48000 → "48000.0").
std::string formatRate(double rate);
// "[1, 2, 3]".
std::string formatList(const std::vector<int>& values);
std::string formatList(const std::vector<uint32_t>& values);

}  // namespace orvik
