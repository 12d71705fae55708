/*
 * Builds and keeps alive a capture graph: a private tap of system audio that excludes this process
 * and its parent, joined with the default output and a chosen microphone in a private aggregate
 * device whose IO callback hands buffers to the SampleRouter on the sample queue. start tries each
 * candidate microphone in order; stop marks the graph stopped and removes everything. Device and
 * rate listeners run on the graph queue and either update the router's rate or schedule a delayed
 * rebuild, retried every two seconds after failure up to a limit. Callbacks hold weak pointers, so
 * a destroyed graph ignores late events.
 */
#include "helper/meeting/CaptureGraph.h"

#include <algorithm>

#include "helper/meeting/RecorderFormat.h"
#include "support/Uuid.h"

namespace orvik {

using namespace platform;

namespace {

constexpr const char* kNoDevices = "no audio devices available for capture";

const AudioObjectPropertyAddress kDefaultOutput{kAudioHardwarePropertyDefaultOutputDevice};
const AudioObjectPropertyAddress kNominalRate{kAudioDevicePropertyNominalSampleRate};

}  // namespace

// Returns a shared_ptr because the callbacks use weak_from_this, which is empty for an object not
// owned by one.
std::shared_ptr<CaptureGraph> CaptureGraph::create(MicrophonePreferences microphones, Services services,
                                                   support::Queue& graphQueue, support::Queue& sampleQueue,
                                                   SampleRouter& router) {
  return std::shared_ptr<CaptureGraph>(
      new CaptureGraph(std::move(microphones), std::move(services), graphQueue, sampleQueue, router));
}

CaptureGraph::CaptureGraph(MicrophonePreferences microphones, Services services, support::Queue& graphQueue,
                           support::Queue& sampleQueue, SampleRouter& router)
    : microphones_(std::move(microphones)),
      services_(std::move(services)),
      graphQueue_(graphQueue),
      sampleQueue_(sampleQueue),
      router_(router) {}

std::optional<std::string> CaptureGraph::start() {
  // Once stopped, start does nothing and reports success.
  if (stopped_) return std::nullopt;
  auto failure = build();
  // Device watching is added after the first successful build; the non-empty list keeps a later
  // start from adding listeners twice.
  if (!failure && watchedDeviceProperties_.empty()) watchDevices();
  return failure;
}

void CaptureGraph::stop() {
  stopped_ = true;
  unwatchDevices();
  teardown();
}

std::optional<std::string> CaptureGraph::build() {
  auto candidates = AudioInputs::candidates(microphones_, *services_.captureDevices);
  // Fails before touching hardware when no candidate exists, e.g. only absent or ambiguous names
  // and no default input.
  if (candidates.empty()) return std::string(kNoDevices);
  std::optional<std::string> failure;
  for (const auto& micUID : candidates) {
    failure = build(micUID);
    if (!failure) return std::nullopt;
    // Leftovers of a failed attempt are removed before the next microphone is tried; the last
    // attempt's failure is returned.
    teardown();
  }
  return failure;
}

std::optional<std::string> CaptureGraph::build(const std::string& micUID) {
  auto& hardware = *services_.hardware;
  AudioObjectID output = 0;
  std::string outUID;
  // Without a default output and its UID there is no master subdevice for the aggregate, so this
  // counts as no devices.
  if (hardware.getObjectID(kAudioObjectSystemObject, kDefaultOutput, output) != 0 || output == 0 ||
      hardware.getString(output, {kAudioDevicePropertyDeviceUID}, outUID) != 0) {
    return std::string(kNoDevices);
  }

  CATapDescription tap;
  // Keeps audio this process and its parent play out of the tap; a failed lookup yields an empty
  // list, which excludes nothing.
  tap.excludedProcesses = ownAudioProcessObjects();
  tap.uuid = support::uuidString();
  tap.isPrivate = true;
  tap.muteBehavior = TapMuteBehavior::Unmuted;
  AudioObjectID newTap = 0;
  OSStatus status = hardware.createProcessTap(tap, newTap);
  if (status != 0 || newTap == 0) {
    return "could not tap system audio (status " + std::to_string(status) +
           ") — grant Audio Recording and Microphone in System Settings > Privacy & Security";
  }
  tapID_ = newTap;
  // The build count makes each rebuild's aggregate uid differ from the previous one, e.g. suffixes
  // .1 then .2 for the same pid.
  ++builds_;

  // Output and microphone join as drift-corrected subdevices with the output as master, plus the
  // tap, which starts with the device.
  nlohmann::json description = {
      {"name", "Orvik Meeting Capture"},
      {"uid", services_.system->applicationIdentifier() + ".capture." + std::to_string(services_.system->currentPid()) +
                  "." + std::to_string(builds_)},
      {"master", outUID},
      {"private", 1},
      {"stacked", 0},
      {"tapautostart", 1},
      {"subdevices", {{{"uid", outUID}, {"drift", 1}}, {{"uid", micUID}, {"drift", 1}}}},
      {"taps", {{{"uid", tap.uuid}, {"drift", 1}}}}};
  AudioObjectID aggregate = 0;
  status = hardware.createAggregateDevice(description, aggregate);
  if (status != 0 || aggregate == 0) {
    teardown();
    return "could not build the capture device (status " + std::to_string(status) + ")";
  }
  aggregateID_ = aggregate;
  // Roles are resolved before the IO proc exists, so the first callback already routes mic and tap
  // buffers correctly.
  resolveBufferRoles(aggregate, outUID, micUID);

  std::weak_ptr<CaptureGraph> weak = weak_from_this();
  AudioDeviceIOProcID proc = 0;
  // Runs on the sample queue, the same queue resolveBufferRoles syncs onto for router access; the
  // weak pointer drops buffers once the graph is gone.
  status = hardware.createIOProcIDWithBlock(proc, aggregate, sampleQueue_, [weak](const AudioBufferList& input) {
    if (auto self = weak.lock()) self->router_.route(input);
  });
  if (status != 0 || proc == 0) {
    teardown();
    return "could not install the audio callback (status " + std::to_string(status) + ")";
  }
  ioProcID_ = proc;
  // Depends on the roles just stored in the router, so it must follow resolveBufferRoles.
  useOnlyOurStreams(aggregate, proc);

  status = hardware.deviceStart(aggregate, proc);
  if (status != 0) {
    teardown();
    return "could not start audio capture (status " + std::to_string(status) +
           ") — grant Microphone in System Settings > Privacy & Security";
  }
  ioProcStarted_ = true;
  // The UIDs are recorded only after a successful start; devicesChanged compares against them.
  outUID_ = outUID;
  micUID_ = micUID;
  auto listener = rateListenerBlock();
  // Each rate listener that registers is recorded so unwatchRate removes exactly those.
  if (hardware.addPropertyListenerBlock(aggregate, kNominalRate, graphQueue_, listener) == 0) {
    rateWatched_.push_back(aggregate);
  }
  if (auto outputID = deviceID(outUID)) {
    if (hardware.addPropertyListenerBlock(*outputID, kNominalRate, graphQueue_, listener) == 0) {
      rateWatched_.push_back(*outputID);
    }
  }
  return std::nullopt;
}

std::vector<AudioObjectID> CaptureGraph::ownAudioProcessObjects() {
  auto& hardware = *services_.hardware;
  std::vector<AudioObjectID> all;
  // A failure reading the list or any pid gives an empty exclusion list rather than a partial one.
  if (hardware.getObjectIDList(kAudioObjectSystemObject, {kAudioHardwarePropertyProcessObjectList}, all) != 0) {
    return {};
  }
  pid_t self = services_.system->currentPid();
  pid_t parent = services_.system->parentPid();
  std::vector<AudioObjectID> own;
  for (AudioObjectID object : all) {
    int32_t pid = 0;
    if (hardware.getInt32(object, {kAudioProcessPropertyPID}, pid) != 0) return {};
    if (pid == self || pid == parent) own.push_back(object);
  }
  return own;
}

std::vector<uint32_t> CaptureGraph::inputChannelCounts(AudioObjectID device) {
  std::vector<uint32_t> counts;
  if (services_.hardware->getStreamConfiguration(device, kAudioObjectPropertyScopeInput, counts) != 0) return {};
  return counts;
}

std::optional<AudioObjectID> CaptureGraph::deviceID(const std::string& uid) {
  AudioObjectID id = 0;
  // A UID that does not resolve, or resolves to 0, counts as the device being gone.
  if (services_.hardware->translateUIDToDevice(uid, id) != 0 || id == 0) return std::nullopt;
  return id;
}

void CaptureGraph::resolveBufferRoles(AudioObjectID aggregate, const std::string& outUID,
                                         const std::string& micUID) {
  auto counts = inputChannelCounts(aggregate);
  // With fewer than two input streams the router's existing roles stay as they are.
  if (counts.size() < 2) return;
  size_t outIn = 0;
  bool outputMissing = false;
  // When output and microphone are one device its inputs are not counted twice, so outIn stays 0.
  if (outUID != micUID) {
    if (auto output = deviceID(outUID)) {
      outIn = inputChannelCounts(*output).size();
    } else {
      outputMissing = true;
    }
  }
  BufferRoles roles;
  sampleQueue_.sync([&] { roles = router_.roles(); });
  std::string method;
  auto mic = deviceID(micUID);
  size_t micIn = mic ? inputChannelCounts(*mic).size() : 0;
  // Expected layout is output inputs, then mic inputs, then one tap stream; e.g. output with 0
  // streams and mic with 1 give 2 streams, mic=0, tap=1.
  if (mic && !outputMissing && micIn > 0 && counts.size() == outIn + micIn + 1) {
    roles.mic = int(outIn);
    roles.tap = int(outIn + micIn);
    method = "by position";
  } else {
    method = "by channel count (positions did not add up)";
    // Otherwise a multi-channel first stream is taken as the tap; else the first wider stream is
    // the tap and stream 0 the mic, e.g. [1,2] gives tap=1, mic=0; all mono keeps the prior roles.
    if (counts[0] > 1) {
      roles.tap = 0;
      roles.mic = 1;
    } else {
      auto wide = std::find_if(counts.begin() + 1, counts.end(), [](uint32_t channels) { return channels > 1; });
      if (wide != counts.end()) {
        roles.tap = int(wide - counts.begin());
        roles.mic = 0;
      } else {
        method = "by position";
      }
    }
  }
  double rate = 0;
  bool rateKnown = services_.hardware->getFloat64(aggregate, kNominalRate, rate) == 0 && rate > 0;
  double inputSampleRate = 0;
  sampleQueue_.sync([&] {
    router_.setRoles(roles);
    // An unknown or non-positive rate keeps the router's previous rate, which is what gets logged.
    if (rateKnown) router_.setInputRate(rate);
    inputSampleRate = router_.inputRate();
  });
  services_.log("aggregate inputs " + formatList(counts) + " at " + formatRate(inputSampleRate) + " Hz — mic=buffer " +
      std::to_string(roles.mic) + ", system=buffer " + std::to_string(roles.tap) + ", " + method);
}

void CaptureGraph::useOnlyOurStreams(AudioObjectID aggregate, AudioDeviceIOProcID ioProc) {
  size_t streams = inputChannelCounts(aggregate).size();
  if (streams == 0) return;
  BufferRoles roles;
  sampleQueue_.sync([&] { roles = router_.roles(); });
  int mic = roles.mic, tap = roles.tap;
  AudioHardwareIOProcStreamUsage usage{ioProc, std::vector<uint32_t>(streams, 0)};
  // Only the mic and tap streams are switched on, e.g. 3 streams with mic=1, tap=2 give [0,1,1].
  for (size_t i = 0; i < streams; ++i) usage.streamIsOn[i] = (int(i) == mic || int(i) == tap) ? 1 : 0;
  OSStatus status = services_.hardware->setIOProcStreamUsage(aggregate, usage);
  std::string flags;
  // Reads the usage back so the log shows what the hardware holds, or "?" when it cannot be read.
  if (services_.hardware->getIOProcStreamUsage(aggregate, usage) == 0) {
    for (size_t i = 0; i < usage.streamIsOn.size(); ++i) {
      if (i) flags += ",";
      flags += std::to_string(usage.streamIsOn[i]);
    }
  } else {
    flags = "?";
  }
  services_.log("input streams in use [" + flags + "] (set status " + std::to_string(status) + ")");
}

void CaptureGraph::teardown() {
  auto& hardware = *services_.hardware;
  // Listeners go first, the IO proc is stopped and destroyed before its aggregate, the tap last;
  // each step checks its ID, so repeat calls or partial builds only undo what exists.
  unwatchRate();
  if (ioProcStarted_ && aggregateID_ != 0 && ioProcID_) hardware.deviceStop(aggregateID_, *ioProcID_);
  ioProcStarted_ = false;
  if (aggregateID_ != 0 && ioProcID_) hardware.destroyIOProcID(aggregateID_, *ioProcID_);
  ioProcID_.reset();
  if (aggregateID_ != 0) {
    hardware.destroyAggregateDevice(aggregateID_);
    aggregateID_ = 0;
  }
  if (tapID_ != 0) {
    hardware.destroyProcessTap(tapID_);
    tapID_ = 0;
  }
}

AudioObjectPropertyListenerBlock CaptureGraph::devicesListenerBlock() {
  // Created once and kept, so removal passes the same block that was added.
  if (!devicesListener_) {
    std::weak_ptr<CaptureGraph> weak = weak_from_this();
    devicesListener_ = std::make_shared<const std::function<void(const std::vector<AudioObjectPropertyAddress>&)>>(
        [weak](const std::vector<AudioObjectPropertyAddress>&) {
          if (auto self = weak.lock()) self->devicesChanged();
        });
  }
  return devicesListener_;
}

AudioObjectPropertyListenerBlock CaptureGraph::rateListenerBlock() {
  if (!rateListener_) {
    std::weak_ptr<CaptureGraph> weak = weak_from_this();
    rateListener_ = std::make_shared<const std::function<void(const std::vector<AudioObjectPropertyAddress>&)>>(
        [weak](const std::vector<AudioObjectPropertyAddress>&) {
          if (auto self = weak.lock()) self->rateChanged();
        });
  }
  return rateListener_;
}

void CaptureGraph::watchDevices() {
  auto listener = devicesListenerBlock();
  for (uint32_t selector : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
                            kAudioHardwarePropertyDefaultOutputDevice}) {
    // Only selectors whose listener registered are recorded for unwatchDevices.
    if (services_.hardware->addPropertyListenerBlock(kAudioObjectSystemObject, {selector}, graphQueue_, listener) == 0) {
      watchedDeviceProperties_.push_back(selector);
    }
  }
}

void CaptureGraph::unwatchDevices() {
  for (uint32_t selector : watchedDeviceProperties_) {
    services_.hardware->removePropertyListenerBlock(kAudioObjectSystemObject, {selector}, graphQueue_,
                                                    devicesListenerBlock());
  }
  watchedDeviceProperties_.clear();
}

void CaptureGraph::unwatchRate() {
  for (AudioObjectID device : rateWatched_) {
    services_.hardware->removePropertyListenerBlock(device, kNominalRate, graphQueue_, rateListenerBlock());
  }
  rateWatched_.clear();
}

void CaptureGraph::devicesChanged() {
  // Ignored after stop or before any successful build has set outUID_.
  if (stopped_ || outUID_.empty()) return;
  AudioObjectID output = 0;
  std::string outUID;
  if (services_.hardware->getObjectID(kAudioObjectSystemObject, kDefaultOutput, output) != 0 || output == 0 ||
      services_.hardware->getString(output, {kAudioDevicePropertyDeviceUID}, outUID) != 0 || outUID != outUID_) {
    scheduleRebuild("the output device went away");
    return;
  }
  if (!deviceID(micUID_)) {
    scheduleRebuild("the microphone went away");
    return;
  }
  auto candidates = AudioInputs::candidates(microphones_, *services_.captureDevices);
  // Rebuilds only when the top candidate differs from the microphone in use; no candidates keeps
  // the current graph.
  if (candidates.empty() || candidates.front() == micUID_) return;
  scheduleRebuild("the preferred microphone changed");
}

void CaptureGraph::rateChanged() {
  if (stopped_ || aggregateID_ == 0) return;
  double rate = 0;
  // An unreadable or non-positive rate leads to a full rebuild instead of a converter update.
  if (services_.hardware->getFloat64(aggregateID_, kNominalRate, rate) != 0 || !(rate > 0)) {
    scheduleRebuild("the capture rate changed");
    return;
  }
  double old = 0;
  // setInputRate returns the previous rate, so only real changes are logged.
  sampleQueue_.sync([&] { old = router_.setInputRate(rate); });
  if (old != rate) {
    services_.log("the capture rate changed " + formatRate(old) + " → " + formatRate(rate) + " Hz; converters follow");
  }
}

void CaptureGraph::scheduleRebuild(std::string reason) {
  std::weak_ptr<CaptureGraph> weak = weak_from_this();
  // The flag is checked and set on the graph queue, so a burst of notifications yields one rebuild
  // 500 ms later.
  graphQueue_.async([weak, reason = std::move(reason)] {
    auto self = weak.lock();
    if (!self || self->stopped_ || self->rebuildScheduled_) return;
    self->rebuildScheduled_ = true;
    self->services_.after(self->graphQueue_, std::chrono::milliseconds(500), [weak, reason] {
      if (auto again = weak.lock()) again->rebuild(reason);
    });
  });
}

void CaptureGraph::rebuild(const std::string& reason) {
  // Clearing the flag first lets a change during or after this rebuild schedule another.
  rebuildScheduled_ = false;
  if (stopped_) return;
  teardown();
  auto failure = build();
  if (!failure) {
    rebuildFailures_ = 0;
    services_.log("rebuilt the capture graph (" + reason + ")");
    return;
  }
  ++rebuildFailures_;
  services_.log("could not rebuild the capture graph (" + reason + "): " + *failure);
  // Past rebuildFailureLimit consecutive failures retrying stops, leaving the graph torn down
  // until a later notification schedules a rebuild; success resets the count.
  if (rebuildFailures_ > rebuildFailureLimit) return;
  // The flag stays set through the two-second wait so notifications do not schedule a second
  // rebuild.
  rebuildScheduled_ = true;
  std::weak_ptr<CaptureGraph> weak = weak_from_this();
  services_.after(graphQueue_, std::chrono::seconds(2), [weak, reason] {
    if (auto self = weak.lock()) self->rebuild(reason);
  });
}

}  // namespace orvik
