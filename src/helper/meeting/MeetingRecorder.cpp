// Recorder lifecycle: creation, start-up and the stop sequence.
#include "helper/meeting/MeetingRecorder.h"

#include <cstdlib>
#include <thread>

#include "platform/Platform.h"
#include "support/Stdio.h"
#include "support/Timer.h"

namespace orvik {

using namespace platform;

// Binds each service to the process-wide platform objects.
MeetingRecorder::Services MeetingRecorder::Services::fromPlatform() {
  Services services;
  services.hardware = &platform::get<AudioHardware>();
  services.captureDevices = &platform::get<AudioCaptureDevices>();
  services.conversion = &platform::get<AudioConversion>();
  services.writers = &platform::get<AssetWriters>();
  services.system = &platform::get<SystemInfo>();
  // Static, so the pointer handed out stays valid after this function returns.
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
    // The Cancel holds the shared timer, so the timer lives as long as the Cancel is kept; calling
    // the Cancel cancels it.
    return [timer] { timer->cancel(); };
  };
  services.after = [](support::Queue& queue, std::chrono::nanoseconds delay, std::function<void()> work) {
    queue.after(delay, std::move(work));
  };
  return services;
}

std::shared_ptr<MeetingRecorder> MeetingRecorder::create(std::string outputPath, MicrophonePreferences microphones,
                                                         Services services) {
  return std::shared_ptr<MeetingRecorder>(
      new MeetingRecorder(std::move(outputPath), std::move(microphones), std::move(services)));
}

// Member order matters: services_ is built before writer_, timeline_ and router_, which read it.
// graph_ is made in the body once router_ exists. The lambdas only capture this and post to the
// queues later, after every member is built.
MeetingRecorder::MeetingRecorder(std::string path, MicrophonePreferences mics, Services services)
    : services_(std::move(services)),
      writer_(std::move(path), *services_.writers, *services_.conversion),
      timeline_(writer_, {services_.clock, [this](const std::string& line) { out(line); },
                          [this](const std::string& line) { log(line); }, services_.exit,
                          [this](std::string reason) { graph_->scheduleRebuild(std::move(reason)); }}),
      router_(*services_.conversion,
              {[this] {
                 // Router callbacks hop to the state queue through a weak pointer, so work posted
                 // while the recorder is going away is dropped instead of touching the timeline.
                 std::weak_ptr<MeetingRecorder> weak = weak_from_this();
                 stateQueue_.async([weak] {
                   if (auto self = weak.lock()) self->timeline_.micFrameArrived();
                 });
               },
               [this](std::vector<float> samples, bool mic) {
                 std::weak_ptr<MeetingRecorder> weak = weak_from_this();
                 stateQueue_.async([weak, samples = std::move(samples), mic]() mutable {
                   if (auto self = weak.lock()) self->timeline_.enqueue(std::move(samples), mic);
                 });
               }}) {
  // An empty preference list falls back to the same default that record() uses without
  // --microphones.
  graph_ = CaptureGraph::create(mics.empty() ? MicrophonePreferences{std::nullopt} : std::move(mics),
                                {services_.hardware, services_.captureDevices, services_.system,
                                 [this](const std::string& line) { log(line); }, services_.after},
                                graphQueue_, sampleQueue_, router_);
}

MeetingRecorder::~MeetingRecorder() {
  // Cancels the repeating tick only if begin() armed it.
  if (timer_) (*timer_)();
}

void MeetingRecorder::start() {
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  // Stop triggers exist only in a real process; they run stop() on the state queue.
  if (services_.stopTriggers) {
    services_.stopTriggers->install(
        stateQueue_,
        [weak] {
          if (auto self = weak.lock()) self->stop();
        },
        *services_.system);
  }
  // Setup blocks on the graph queue, so it runs on its own thread while the main thread goes on to
  // serve the main queue.
  std::thread([weak] {
    if (auto self = weak.lock()) self->setup();
  }).detach();
}

void MeetingRecorder::setup() {
  // The file is opened before any device is built, so a bad path exits with 2 and leaves nothing
  // to tear down.
  if (auto failure = timeline_.openWriter()) {
    log("failed to open the output file: " + *failure);
    services_.exit(2);
    return;
  }
  std::optional<std::string> graphError;
  // Blocks this setup thread until the graph is built, or has failed, on its own queue.
  graphQueue_.sync([&] { graphError = graph_->start(); });
  if (graphError) {
    log(*graphError);
    services_.exit(2);
    return;
  }
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  // begin() belongs on the state queue, where the timeline lives.
  stateQueue_.async([weak] {
    if (auto self = weak.lock()) self->begin();
  });
}

void MeetingRecorder::begin() {
  // If the timeline refuses to begin, neither the tick nor the mic check is armed.
  if (!timeline_.begin()) return;
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  const auto window = std::chrono::milliseconds(RecorderTimeline::windowMs);
  // The first tick comes one window after begin, then one every window.
  timer_ = services_.repeating(stateQueue_, window, window, [weak] {
    if (auto self = weak.lock()) self->timeline_.tick();
  });
  // Five seconds in, the timeline checks whether microphone frames have started arriving.
  services_.after(stateQueue_, std::chrono::seconds(5), [weak] {
    if (auto self = weak.lock()) self->timeline_.checkMicStarted();
  });
}

void MeetingRecorder::stop() {
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  stateQueue_.async([weak] {
    auto self = weak.lock();
    // Only a stop that requestStop() accepts goes further; the rest return here, which is what
    // makes repeated stop() calls harmless.
    if (!self || !self->timeline_.requestStop()) return;
    // Ticks end before the graph is stopped.
    if (self->timer_) (*self->timer_)();
    // Synchronous, so the graph is stopped before finish() is queued. The state queue waits on the
    // graph queue, never the reverse.
    self->graphQueue_.sync([&] { self->graph_->stop(); });
    // Behind every buffer already posted by the audio callback.
    self->stateQueue_.async([weak] {
      if (auto again = weak.lock()) again->timeline_.finish();
    });
  });
}

}  // namespace orvik
