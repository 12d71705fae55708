// The capture graph: a process tap of everything the machine plays (minus
// this process and its parent), a private aggregate device joining the
// default output (clock source), one microphone and the tap, and one IO
// procedure on it. Built, watched, rebuilt and torn down on graphQueue.
#include <algorithm>

#include "helper/meeting/MeetingRecorder.h"
#include "support/Uuid.h"

namespace orvik {

using namespace platform;

namespace {

constexpr const char* kNoDevices = "no audio devices available for capture";

const AudioObjectPropertyAddress kDefaultOutput{kAudioHardwarePropertyDefaultOutputDevice};
const AudioObjectPropertyAddress kNominalRate{kAudioDevicePropertyNominalSampleRate};

}  // namespace

// Tries each microphone candidate in order. Each failed attempt is torn down before the next, so
// taps and aggregates never pile up. Returns nothing on success, the last candidate's failure
// otherwise, or kNoDevices when there are no candidates.
std::optional<std::string> MeetingRecorder::buildGraph() {
  auto candidates = AudioInputs::candidates(microphones, *services_.captureDevices);
  if (candidates.empty()) return std::string(kNoDevices);
  std::optional<std::string> failure;
  for (const auto& micUID : candidates) {
    failure = buildGraph(micUID);
    if (!failure) return std::nullopt;
    teardownAudio();
  }
  return failure;
}

// Builds in dependency order: default output, tap, aggregate, buffer roles, IO procedure, stream
// usage, start, then rate listeners. After the tap exists, each failure tears down what was made
// so far.
std::optional<std::string> MeetingRecorder::buildGraph(const std::string& micUID) {
  auto& hardware = *services_.hardware;
  AudioObjectID output = 0;
  std::string outUID;
  if (hardware.getObjectID(kAudioObjectSystemObject, kDefaultOutput, output) != 0 || output == 0 ||
      hardware.getString(output, {kAudioDevicePropertyDeviceUID}, outUID) != 0) {
    return std::string(kNoDevices);
  }

  CATapDescription tap;
  // Excluding this process and its parent keeps their own playback out of the tap.
  tap.excludedProcesses = ownAudioProcessObjects();
  // Each build gets a fresh UUID, and the aggregate refers to the tap by it.
  tap.uuid = support::uuidString();
  tap.isPrivate = true;
  tap.muteBehavior = TapMuteBehavior::Unmuted;
  AudioObjectID newTap = 0;
  OSStatus status = hardware.createProcessTap(tap, newTap);
  if (status != 0 || newTap == 0) {
    return "could not tap system audio (status " + std::to_string(status) +
           ") — grant Audio Recording and Microphone in System Settings > Privacy & Security";
  }
  tapID = newTap;
  // The counter keeps aggregate UIDs distinct within one process. For example, pid 812 on its
  // third build gives a UID ending ".capture.812.3".
  ++graphBuilds;

  // The output is the clock master and the first subdevice, the mic comes second and the tap is
  // listed separately; every member has drift correction on.
  nlohmann::json description = {
      {"name", "Orvik Meeting Capture"},
      {"uid", services_.system->applicationIdentifier() + ".capture." + std::to_string(services_.system->currentPid()) +
                  "." + std::to_string(graphBuilds)},
      {"master", outUID},
      {"private", 1},
      {"stacked", 0},
      {"tapautostart", 1},
      {"subdevices", {{{"uid", outUID}, {"drift", 1}}, {{"uid", micUID}, {"drift", 1}}}},
      {"taps", {{{"uid", tap.uuid}, {"drift", 1}}}}};
  AudioObjectID aggregate = 0;
  status = hardware.createAggregateDevice(description, aggregate);
  if (status != 0 || aggregate == 0) {
    teardownAudio();
    return "could not build the capture device (status " + std::to_string(status) + ")";
  }
  aggregateID = aggregate;
  // Synchronous, because buffer roles and the input rate are sample-queue state and must be set
  // before the IO procedure can deliver a buffer.
  sampleQueue.sync([&] { resolveBufferRoles(aggregate, outUID, micUID); });

  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  AudioDeviceIOProcID proc = 0;
  // The callback runs on the sample queue and holds only a weak pointer, so a callback after the
  // recorder is gone does nothing.
  status = hardware.createIOProcIDWithBlock(proc, aggregate, sampleQueue, [weak](const AudioBufferList& input) {
    if (auto self = weak.lock()) self->handleInput(input);
  });
  if (status != 0 || proc == 0) {
    teardownAudio();
    return "could not install the audio callback (status " + std::to_string(status) + ")";
  }
  ioProcID = proc;
  // Comes after the IO procedure exists, because stream usage is set per procedure.
  useOnlyOurStreams(aggregate, proc);

  status = hardware.deviceStart(aggregate, proc);
  if (status != 0) {
    teardownAudio();
    return "could not start audio capture (status " + std::to_string(status) +
           ") — grant Microphone in System Settings > Privacy & Security";
  }
  ioProcStarted = true;
  // The UIDs are stored only after a successful start; devicesChanged() compares against them.
  graphOutUID = outUID;
  graphMicUID = micUID;
  // One listener block serves both the aggregate and the output. Only registrations that succeed
  // are recorded, so unwatchRate() removes exactly those.
  auto listener = rateListenerBlock();
  if (hardware.addPropertyListenerBlock(aggregate, kNominalRate, graphQueue, listener) == 0) {
    rateWatched.push_back(aggregate);
  }
  if (auto outputID = deviceID(outUID)) {
    if (hardware.addPropertyListenerBlock(*outputID, kNominalRate, graphQueue, listener) == 0) {
      rateWatched.push_back(*outputID);
    }
  }
  return std::nullopt;
}

// Returns the audio process objects whose PID is this process or its parent. Any failed read
// returns an empty list, so the tap then excludes nothing rather than part of the set.
std::vector<AudioObjectID> MeetingRecorder::ownAudioProcessObjects() {
  auto& hardware = *services_.hardware;
  std::vector<AudioObjectID> all;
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

// Returns one entry per input stream; empty when the configuration can't be read.
std::vector<uint32_t> MeetingRecorder::inputChannelCounts(AudioObjectID device) {
  std::vector<uint32_t> counts;
  if (services_.hardware->getStreamConfiguration(device, kAudioObjectPropertyScopeInput, counts) != 0) return {};
  return counts;
}

std::optional<AudioObjectID> MeetingRecorder::deviceID(const std::string& uid) {
  AudioObjectID id = 0;
  if (services_.hardware->translateUIDToDevice(uid, id) != 0 || id == 0) return std::nullopt;
  return id;
}

// Finds which input buffer holds the mic and which holds the tap. By position, the aggregate lists
// the output's input streams, then the mic's, then one for the tap. For example, counts [2,1,2]
// with one output stream and one mic stream gives mic=1 and tap=2. When the output and mic are the
// same device, outIn stays 0 so their streams count once.
void MeetingRecorder::resolveBufferRoles(AudioObjectID aggregate, const std::string& outUID,
                                         const std::string& micUID) {
  auto counts = inputChannelCounts(aggregate);
  // Fewer than two streams can't hold both, so the roles keep their current values and nothing is
  // logged.
  if (counts.size() < 2) return;
  size_t outIn = 0;
  bool outputMissing = false;
  if (outUID != micUID) {
    if (auto output = deviceID(outUID)) {
      outIn = inputChannelCounts(*output).size();
    } else {
      outputMissing = true;
    }
  }
  std::string method;
  auto mic = deviceID(micUID);
  size_t micIn = mic ? inputChannelCounts(*mic).size() : 0;
  if (mic && !outputMissing && micIn > 0 && counts.size() == outIn + micIn + 1) {
    micBufferIndex = int(outIn);
    tapBufferIndex = int(outIn + micIn);
    method = "by position";
  } else {
    // Otherwise the tap is taken to be the first stream wider than mono. If stream 0 is, the mic
    // is 1. If a later stream is, the mic is 0; for example, [1,1,2] gives tap=2 and mic=0. If
    // every stream is mono, the roles stay as they were.
    method = "by channel count (positions did not add up)";
    if (counts[0] > 1) {
      tapBufferIndex = 0;
      micBufferIndex = 1;
    } else {
      auto wide = std::find_if(counts.begin() + 1, counts.end(), [](uint32_t channels) { return channels > 1; });
      if (wide != counts.end()) {
        tapBufferIndex = int(wide - counts.begin());
        micBufferIndex = 0;
      } else {
        method = "by position";
      }
    }
  }
  double rate = 0;
  // The previous input rate stays when the read fails or gives zero.
  if (services_.hardware->getFloat64(aggregate, kNominalRate, rate) == 0 && rate > 0) inputSampleRate = rate;
  err("aggregate inputs " + formatList(counts) + " at " + formatRate(inputSampleRate) + " Hz — mic=buffer " +
      std::to_string(micBufferIndex) + ", system=buffer " + std::to_string(tapBufferIndex) + ", " + method);
}

// Turns on only the mic and tap streams for this procedure, then reads the usage back to log what
// took effect. For example, mic 1 and tap 2 out of three streams logs [0,1,1].
void MeetingRecorder::useOnlyOurStreams(AudioObjectID aggregate, AudioDeviceIOProcID ioProc) {
  size_t streams = inputChannelCounts(aggregate).size();
  if (streams == 0) return;
  int mic = 0, tap = 1;
  // Reads the roles that resolveBufferRoles() just set on the sample queue.
  sampleQueue.sync([&] {
    mic = micBufferIndex;
    tap = tapBufferIndex;
  });
  AudioHardwareIOProcStreamUsage usage{ioProc, std::vector<uint32_t>(streams, 0)};
  for (size_t i = 0; i < streams; ++i) usage.streamIsOn[i] = (int(i) == mic || int(i) == tap) ? 1 : 0;
  OSStatus status = services_.hardware->setIOProcStreamUsage(aggregate, usage);
  std::string flags;
  if (services_.hardware->getIOProcStreamUsage(aggregate, usage) == 0) {
    for (size_t i = 0; i < usage.streamIsOn.size(); ++i) {
      if (i) flags += ",";
      flags += std::to_string(usage.streamIsOn[i]);
    }
  } else {
    flags = "?";
  }
  err("input streams in use [" + flags + "] (set status " + std::to_string(status) + ")");
}

// Reverses the build: rate listeners, stop, IO procedure, aggregate, then tap. Each step checks
// its own ID, so it can follow a partial build or run twice.
void MeetingRecorder::teardownAudio() {
  auto& hardware = *services_.hardware;
  unwatchRate();
  if (ioProcStarted && aggregateID != 0 && ioProcID) hardware.deviceStop(aggregateID, *ioProcID);
  ioProcStarted = false;
  if (aggregateID != 0 && ioProcID) hardware.destroyIOProcID(aggregateID, *ioProcID);
  ioProcID.reset();
  if (aggregateID != 0) {
    hardware.destroyAggregateDevice(aggregateID);
    aggregateID = 0;
  }
  if (tapID != 0) {
    hardware.destroyProcessTap(tapID);
    tapID = 0;
  }
}

// Created once and kept, so removal passes the same block object that registration did.
AudioObjectPropertyListenerBlock MeetingRecorder::devicesListenerBlock() {
  if (!devicesListener) {
    std::weak_ptr<MeetingRecorder> weak = weak_from_this();
    devicesListener = std::make_shared<const std::function<void(const std::vector<AudioObjectPropertyAddress>&)>>(
        [weak](const std::vector<AudioObjectPropertyAddress>&) {
          if (auto self = weak.lock()) self->devicesChanged();
        });
  }
  return devicesListener;
}

AudioObjectPropertyListenerBlock MeetingRecorder::rateListenerBlock() {
  if (!rateListener) {
    std::weak_ptr<MeetingRecorder> weak = weak_from_this();
    rateListener = std::make_shared<const std::function<void(const std::vector<AudioObjectPropertyAddress>&)>>(
        [weak](const std::vector<AudioObjectPropertyAddress>&) {
          if (auto self = weak.lock()) self->rateChanged();
        });
  }
  return rateListener;
}

// Watches the device list and both defaults. A selector that fails to register is left out of the
// list that unwatchDevices() removes.
void MeetingRecorder::watchDevices() {
  auto listener = devicesListenerBlock();
  for (uint32_t selector : {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
                            kAudioHardwarePropertyDefaultOutputDevice}) {
    if (services_.hardware->addPropertyListenerBlock(kAudioObjectSystemObject, {selector}, graphQueue, listener) == 0) {
      watchedDeviceProperties.push_back(selector);
    }
  }
}

void MeetingRecorder::unwatchDevices() {
  for (uint32_t selector : watchedDeviceProperties) {
    services_.hardware->removePropertyListenerBlock(kAudioObjectSystemObject, {selector}, graphQueue,
                                                    devicesListenerBlock());
  }
  watchedDeviceProperties.clear();
}

void MeetingRecorder::unwatchRate() {
  for (AudioObjectID device : rateWatched) {
    services_.hardware->removePropertyListenerBlock(device, kNominalRate, graphQueue, rateListenerBlock());
  }
  rateWatched.clear();
}

// Rebuilds when the default output is unreadable or different, the mic has vanished, or another
// mic now heads the candidates. Changes are ignored while graphOutUID is still empty.
void MeetingRecorder::devicesChanged() {
  if (graphStopped || graphOutUID.empty()) return;
  AudioObjectID output = 0;
  std::string outUID;
  if (services_.hardware->getObjectID(kAudioObjectSystemObject, kDefaultOutput, output) != 0 || output == 0 ||
      services_.hardware->getString(output, {kAudioDevicePropertyDeviceUID}, outUID) != 0 || outUID != graphOutUID) {
    scheduleRebuild("the output device went away");
    return;
  }
  if (!deviceID(graphMicUID)) {
    scheduleRebuild("the microphone went away");
    return;
  }
  auto candidates = AudioInputs::candidates(microphones, *services_.captureDevices);
  // With no candidates at all, the running mic is left alone.
  if (candidates.empty() || candidates.front() == graphMicUID) return;
  scheduleRebuild("the preferred microphone changed");
}

void MeetingRecorder::rateChanged() {
  if (graphStopped || aggregateID == 0) return;
  double rate = 0;
  // Only an unreadable or non-positive rate rebuilds; !(rate > 0) also catches NaN. A readable new
  // rate is passed to the sample queue instead.
  if (services_.hardware->getFloat64(aggregateID, kNominalRate, rate) != 0 || !(rate > 0)) {
    scheduleRebuild("the capture rate changed");
    return;
  }
  double old = 0;
  sampleQueue.sync([&] {
    old = inputSampleRate;
    inputSampleRate = rate;
  });
  if (old != rate) {
    err("the capture rate changed " + formatRate(old) + " → " + formatRate(rate) + " Hz; converters follow");
  }
}

// Posts to the graph queue so any thread can call it. The flag merges requests until the delayed
// rebuild runs, and the first reason is the one logged.
void MeetingRecorder::scheduleRebuild(std::string reason) {
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  graphQueue.async([weak, reason = std::move(reason)] {
    auto self = weak.lock();
    if (!self || self->graphStopped || self->rebuildScheduled) return;
    self->rebuildScheduled = true;
    self->services_.after(self->graphQueue, std::chrono::milliseconds(500), [weak, reason] {
      if (auto again = weak.lock()) again->rebuild(reason);
    });
  });
}

void MeetingRecorder::rebuild(const std::string& reason) {
  // Cleared first, so device events from now on can schedule another rebuild.
  rebuildScheduled = false;
  if (graphStopped) return;
  teardownAudio();
  auto failure = buildGraph();
  if (!failure) {
    rebuildFailures = 0;
    err("rebuilt the capture graph (" + reason + ")");
    return;
  }
  ++rebuildFailures;
  err("could not rebuild the capture graph (" + reason + "): " + *failure);
  // Retries stop once consecutive failures exceed rebuildFailureLimit; a success resets the count.
  if (rebuildFailures > rebuildFailureLimit) return;
  // The flag stays set through the two-second retry, so device events in between don't add a
  // second rebuild.
  rebuildScheduled = true;
  std::weak_ptr<MeetingRecorder> weak = weak_from_this();
  services_.after(graphQueue, std::chrono::seconds(2), [weak, reason] {
    if (auto self = weak.lock()) self->rebuild(reason);
  });
}

}  // namespace orvik
