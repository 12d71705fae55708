// Recorder lifecycle: creation, start-up, the stop sequence, and the number
// formats of the log lines.
#include "helper/meeting/MeetingRecorder.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "platform/Platform.h"
#include "support/LaunchingParent.h"
#include "support/ProcessExitWatch.h"
#include "support/SignalSource.h"
#include "support/Stdio.h"
#include "support/Timer.h"

namespace orvik {

using namespace platform;

namespace {

// Stop triggers of a real recording process. They live as long as the
// process: the process ends through exit, never by returning.
struct StopTriggers {
  std::vector<std::unique_ptr<support::SignalSource>> signalSources;
  std::unique_ptr<support::ProcessExitWatch> parentWatch;
};

void installSignalHandlers(MeetingRecorder& recorder, StopTriggers& triggers) {
  std::weak_ptr<MeetingRecorder> weak = recorder.weak_from_this();
  for (int signal : {SIGTERM, SIGINT}) {
    triggers.signalSources.push_back(std::make_unique<support::SignalSource>(recorder.stateQueueRef(), signal, [weak] {
      if (auto self = weak.lock()) self->stop();
    }));
  }
  // The process held them from its first instruction; one that came early
  // is delivered now, as a stop.
  support::releaseSignals({SIGTERM, SIGINT});
}

void installStdinWatcher(MeetingRecorder& recorder) {
  std::weak_ptr<MeetingRecorder> weak = recorder.weak_from_this();
  std::thread([weak] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "stop") {
        if (auto self = weak.lock()) self->stop();
        return;
      }
    }
  }).detach();
}

void installParentWatch(MeetingRecorder& recorder, StopTriggers& triggers, SystemInfo& system) {
  pid_t parent = support::launchingParent();
  if (parent < 2) return;
  std::weak_ptr<MeetingRecorder> weak = recorder.weak_from_this();
  auto parentExited = [weak] {
    support::writeStderr("record: parent exited; finalizing the take\n");
    if (auto self = weak.lock()) self->stop();
  };
  triggers.parentWatch = std::make_unique<support::ProcessExitWatch>(recorder.stateQueueRef(), parent, parentExited);
  // A parent that exited before the watch existed is not seen by it, and its
  // pid may name another process by now.
  if (system.parentPid() != parent) {
    triggers.parentWatch.reset();
    recorder.stateQueueRef().async(parentExited);
  }
}

}  // namespace

MeetingRecorder::Services MeetingRecorder::Services::fromPlatform() {
  Services services;
  services.hardware = &platform::get<AudioHardware>();
  services.captureDevices = &platform::get<AudioCaptureDevices>();
  services.conversion = &platform::get<AudioConversion>();
  services.writers = &platform::get<AssetWriters>();
  services.system = &platform::get<SystemInfo>();
  static const support::SystemClock clock;
  services.clock = &clock;
  services.writeOut = [](std::string_view line) { support::writeStdout(line); };
  services.writeErr = [](std::string_view line) { support::writeStderr(line); };
  // Quick exit: the other queues are still running and must not see static
  // destructors; every line and the file are already written through.
  services.exit = [](int status) { std::_Exit(status); };
  services.repeating = [](support::Queue& queue, std::chrono::nanoseconds first, std::chrono::nanoseconds interval,
                          std::function<void()> handler) -> Cancel {
    auto timer = std::make_shared<support::RepeatingTimer>(queue, first, interval, std::move(handler));
    return [timer] { timer->cancel(); };
  };
  services.after = [](support::Queue& queue, std::chrono::nanoseconds delay, std::function<void()> work) {
    queue.after(delay, std::move(work));
  };
  services.installStopTriggers = [](MeetingRecorder& recorder) {
    static StopTriggers triggers;
    installSignalHandlers(recorder, triggers);
    installStdinWatcher(recorder);
    installParentWatch(recorder, triggers, platform::get<SystemInfo>());
  };
  return services;
}

std::shared_ptr<MeetingRecorder> MeetingRecorder::create(std::string outputPath, MicrophonePreferences microphones,
                                                         Services services) {
  return std::shared_ptr<MeetingRecorder>(
      new MeetingRecorder(std::move(outputPath), std::move(microphones), std::move(services)));
}

MeetingRecorder::MeetingRecorder(std::string path, MicrophonePreferences mics, Services services)
    : microphones(mics.empty() ? MicrophonePreferences{std::nullopt} : std::move(mics)),
      outputPath(std::move(path)),
      canonicalFormat{kAudioFormatLinearPCM, CommonFormat::Float32, 16000, 1, false},
      outputFormat{kAudioFormatLinearPCM, CommonFormat::Float32, 16000, 2, true},
      services_(std::move(services)) {}

MeetingRecorder::~MeetingRecorder() {
  if (timer) (*timer)();
}

void MeetingRecorder::start() {
  if (services_.installStopTriggers) services_.installStopTriggers(*this);
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  std::thread([weak] {
    if (auto self = weak.lock()) self->setup();
  }).detach();
}

void MeetingRecorder::setup() {
  std::optional<std::string> failure;
  {
    std::lock_guard hold(writerSetup);
    untriedBitRates = encoderBitRates();
    failure = setupWriter();
  }
  if (failure) {
    err("failed to open the output file: " + *failure);
    services_.exit(2);
    return;
  }
  std::optional<std::string> graphError;
  graphQueue.sync([&] {
    if (graphStopped) return;
    graphError = buildGraph();
    if (!graphError && watchedDeviceProperties.empty()) watchDevices();
  });
  if (graphError) {
    err(*graphError);
    services_.exit(2);
    return;
  }
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  stateQueue.async([weak] {
    if (auto self = weak.lock()) self->beginTimeline();
  });
}

void MeetingRecorder::stop() {
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  stateQueue.async([weak] {
    auto self = weak.lock();
    if (!self || self->stopRequested) return;
    self->stopRequested = true;
    if (self->timer) (*self->timer)();
    self->graphQueue.sync([&] {
      self->graphStopped = true;
      self->unwatchDevices();
      self->teardownAudio();
    });
    // Behind every buffer already posted by the audio callback.
    self->stateQueue.async([weak] {
      if (auto again = weak.lock()) again->flushAndFinish();
    });
  });
}

std::string formatRate(double rate) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, rate);
  std::string result(text, error == std::errc() ? end : text);
  if (result.find_first_of(".enia") == std::string::npos) result += ".0";
  return result;
}

template <class Number>
static std::string joinList(const std::vector<Number>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

std::string formatList(const std::vector<int>& values) { return joinList(values); }
std::string formatList(const std::vector<uint32_t>& values) { return joinList(values); }

}  // namespace orvik
