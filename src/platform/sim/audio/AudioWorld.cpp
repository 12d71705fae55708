#include "platform/sim/audio/AudioWorld.h"
#include "platform/sim/BoundedLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "platform/shared/AudioCodecs.h"
#include "support/IntegerConversion.h"
#include "support/Queue.h"

namespace orvik::sim {

using namespace orvik::platform;

struct AudioWorld::Device {
  AudioObjectID id = 0;
  SimAudioDevice described;
  std::unique_ptr<AudioSource> source;
  bool stalled = false;
};

struct AudioWorld::Tap {
  AudioObjectID id = 0;
  CATapDescription description;
};

struct AudioWorld::Aggregate {
  struct Stream {
    std::string deviceUID;  // empty for the tap's stream
    uint32_t channels = 0;
  };
  AudioObjectID id = 0;
  std::string uid;
  std::string masterUID;
  std::vector<Stream> streams;
  std::map<AudioDeviceIOProcID, std::vector<uint32_t>> usage;
};

// The gate is held while a callback runs; stopping takes it, so a stop that
// returns has waited out the callback in flight, and the generation check
// turns away every callback posted before it.
struct AudioWorld::IOProc {
  struct Gate {
    std::mutex mutex;
    uint64_t generation = 0;
    bool running = false;
  };
  AudioDeviceIOProcID id = 0;
  AudioObjectID device = 0;
  support::Queue* queue = nullptr;
  AudioDeviceIOBlock block;
  bool started = false;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

struct AudioWorld::Listener {
  AudioObjectID object = 0;
  AudioObjectPropertyAddress address;
  support::Queue* queue = nullptr;
  AudioObjectPropertyListenerBlock block;
};

namespace {

std::string fourCC(uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
  return text;
}

SimAudioDevice deviceFromJson(const nlohmann::json& json) {
  if (!json.is_object() || !json.contains("uid") || !json["uid"].is_string()) {
    throw std::runtime_error("audio.devices: every device needs a \"uid\"");
  }
  SimAudioDevice device;
  device.uid = json["uid"].get<std::string>();
  device.name = json.value("name", device.uid);
  device.inputStreams = json.value("inputs", std::vector<uint32_t>{});
  device.hasOutput = json.value("output", false);
  device.sampleRate = json.value("rate", 48000.0);
  device.connected = json.value("connected", true);
  if (json.contains("source")) device.source = json["source"];
  if (!(device.sampleRate > 0)) throw std::runtime_error("audio.devices: \"rate\" must be above 0");
  return device;
}

}  // namespace

AudioWorld::AudioWorld() {
  reset();
  engine_ = std::thread([this] { runEngine(); });
}

AudioWorld::~AudioWorld() {
  {
    std::lock_guard lock(mutex_);
    engineStop_ = true;
  }
  engineWake_.notify_all();
  engine_.join();
}

void AudioWorld::reset() {
  devices_.clear();
  deviceOrder_.clear();
  processes_.clear();
  systemSourceDescription_ = {{"kind", "silence"}};
  systemSource_ = makeAudioSource(systemSourceDescription_);
  defaultInput_ = defaultOutput_ = 0;
}

void AudioWorld::provide(platform::Platform& platform) {
  // The platform does not own the world; the desktop that owns both keeps
  // the world alive for as long as the platform is installed.
  auto self = std::shared_ptr<AudioWorld>(std::shared_ptr<void>(), this);
  platform.provide<AudioHardware>(self);
  platform.provide<AudioCaptureDevices>(self);
  platform.provide<AudioCapturePermission>(self);
}

void AudioWorld::load(const nlohmann::json& world) {
  if (!world.contains("audio")) return;
  const auto& audio = world["audio"];
  if (!audio.is_object()) throw std::runtime_error("audio: must be an object");
  for (const auto& device : audio.value("devices", nlohmann::json::array())) addDevice(deviceFromJson(device));
  if (audio.contains("defaultInput") && !setDefaultInput(audio.value("defaultInput", ""))) {
    throw std::runtime_error("audio.defaultInput: no such input device");
  }
  if (audio.contains("defaultOutput") && !setDefaultOutput(audio.value("defaultOutput", ""))) {
    throw std::runtime_error("audio.defaultOutput: no such output device");
  }
  if (audio.contains("system")) setSystemSource(audio["system"]);
  for (const auto& process : audio.value("processes", nlohmann::json::array())) {
    addProcess(process.value("pid", 0), process.value("runningInput", false));
  }
  for (const auto& failure : audio.value("failures", nlohmann::json::array())) {
    failNext(failure.value("operation", ""), failure.value("status", 0), failure.value("times", 1));
  }
  for (const auto& target : audio.value("stalled", nlohmann::json::array())) setStalled(target.get<std::string>(), true);
  if (audio.contains("aggregateStreams")) overrideAggregateStreams(audio["aggregateStreams"].get<std::vector<uint32_t>>());
  if (audio.contains("permission")) {
    const auto& permission = audio["permission"];
    std::optional<int> preflight, answer;
    if (permission.contains("preflight") && !permission["preflight"].is_null()) preflight = permission["preflight"].get<int>();
    if (permission.contains("answer") && !permission["answer"].is_null()) answer = permission["answer"].get<int>();
    setPermission(preflight, answer);
  }
  if (audio.contains("periodMs")) setPeriodMs(audio["periodMs"].get<int>());
}

void AudioWorld::loadDemo() {
  load({{"audio",
         {{"devices",
           {{{"uid", "BuiltInSpeakerDevice"}, {"name", "Built-in Output"}, {"output", true}, {"rate", 48000}},
            {{"uid", "BuiltInMicrophoneDevice"},
             {"name", "Built-in Microphone"},
             {"inputs", {1}},
             {"rate", 48000},
             {"source", {{"kind", "tones"}, {"frequencies", {1000, 1250}}, {"seconds", 0.75}, {"level", 0.3}}}}}},
          {"defaultInput", "BuiltInMicrophoneDevice"},
          {"defaultOutput", "BuiltInSpeakerDevice"},
          {"system", {{"kind", "tones"}, {"frequencies", {440, 554, 659}}, {"seconds", 0.4}, {"level", 0.4}}},
          {"permission", {{"preflight", 0}}}}}});
}

std::optional<nlohmann::json> AudioWorld::control(const nlohmann::json& command) {
  auto name = command.value("cmd", std::string());
  if (name.rfind("audio.", 0) != 0) return std::nullopt;
  auto refuse = [](const std::string& text) { return nlohmann::json{{"ok", false}, {"error", text}}; };
  try {
    if (name == "audio.add-device") {
      return nlohmann::json{{"ok", true}, {"id", addDevice(deviceFromJson(command.value("device", nlohmann::json())))}};
    }
    if (name == "audio.remove-device") {
      return removeDevice(command.value("uid", "")) ? nlohmann::json{{"ok", true}} : refuse("no such device");
    }
    if (name == "audio.set-default") {
      bool ok = true;
      if (command.contains("input")) ok = setDefaultInput(command.value("input", "")) && ok;
      if (command.contains("output")) ok = setDefaultOutput(command.value("output", "")) && ok;
      return ok ? nlohmann::json{{"ok", true}} : refuse("no such device");
    }
    if (name == "audio.set-rate") {
      return setDeviceRate(command.value("uid", ""), command.value("rate", 0.0)) ? nlohmann::json{{"ok", true}}
                                                                                : refuse("no such device or bad rate");
    }
    if (name == "audio.set-source") {
      auto target = command.value("target", "");
      if (target == "system") {
        setSystemSource(command.value("source", nlohmann::json()));
        return nlohmann::json{{"ok", true}};
      }
      return setDeviceSource(target, command.value("source", nlohmann::json())) ? nlohmann::json{{"ok", true}}
                                                                                 : refuse("no such device");
    }
    if (name == "audio.stall") {
      setStalled(command.value("target", "*"), command.value("stalled", true));
      return nlohmann::json{{"ok", true}};
    }
    if (name == "audio.fail") {
      failNext(command.value("operation", ""), command.value("status", 0), command.value("times", 1));
      return nlohmann::json{{"ok", true}};
    }
    if (name == "audio.add-process") {
      return nlohmann::json{{"ok", true},
                            {"id", addProcess(command.value("pid", 0), command.value("runningInput", false))}};
    }
    if (name == "audio.log") return nlohmann::json{{"ok", true}, {"log", lifecycleLog()}, {"aggregates", aggregateDescriptions()}};
    if (name == "audio.state") return nlohmann::json{{"ok", true}, {"state", snapshot()}};
  } catch (const std::exception& error) {
    return refuse(error.what());
  }
  return refuse("unknown audio command");
}

AudioObjectID AudioWorld::addDevice(const SimAudioDevice& described) {
  auto device = std::make_unique<Device>();
  device->described = described;
  device->source = makeAudioSource(described.source);
  std::lock_guard lock(mutex_);
  for (auto& [id, existing] : devices_) {
    if (existing->described.uid == described.uid) throw std::runtime_error("audio: a device with uid " + described.uid + " exists");
  }
  device->id = nextID();
  AudioObjectID id = device->id;
  devices_[id] = std::move(device);
  deviceOrder_.push_back(id);
  notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  return id;
}

bool AudioWorld::removeDevice(const std::string& uid) {
  std::lock_guard lock(mutex_);
  Device* device = deviceByUID(uid);
  if (!device) return false;
  AudioObjectID id = device->id;
  devices_.erase(id);
  deviceOrder_.erase(std::remove(deviceOrder_.begin(), deviceOrder_.end(), id), deviceOrder_.end());
  notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  // The system picks the next suitable device as the new default.
  auto firstWhere = [&](auto suitable) -> AudioObjectID {
    for (auto candidate : deviceOrder_) {
      if (suitable(*devices_[candidate])) return candidate;
    }
    return 0;
  };
  if (defaultInput_ == id) {
    defaultInput_ = firstWhere([](const Device& d) { return !d.described.inputStreams.empty(); });
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
  }
  if (defaultOutput_ == id) {
    defaultOutput_ = firstWhere([](const Device& d) { return d.described.hasOutput; });
    notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  }
  return true;
}

bool AudioWorld::setDefaultInput(const std::string& uid) {
  std::lock_guard lock(mutex_);
  Device* device = uid.empty() ? nullptr : deviceByUID(uid);
  if (!uid.empty() && (!device || device->described.inputStreams.empty())) return false;
  defaultInput_ = device ? device->id : 0;
  notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
  return true;
}

bool AudioWorld::setDefaultOutput(const std::string& uid) {
  std::lock_guard lock(mutex_);
  Device* device = uid.empty() ? nullptr : deviceByUID(uid);
  if (!uid.empty() && (!device || !device->described.hasOutput)) return false;
  defaultOutput_ = device ? device->id : 0;
  notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  return true;
}

bool AudioWorld::setDeviceRate(const std::string& uid, double rate) {
  std::lock_guard lock(mutex_);
  Device* device = deviceByUID(uid);
  if (!device || !(rate > 0)) return false;
  device->described.sampleRate = rate;
  notify(device->id, kAudioDevicePropertyNominalSampleRate);
  // Aggregates run at their clock source's rate.
  for (auto& [id, aggregate] : aggregates_) {
    if (aggregate->masterUID == uid) notify(id, kAudioDevicePropertyNominalSampleRate);
  }
  return true;
}

bool AudioWorld::setDeviceSource(const std::string& uid, const nlohmann::json& source) {
  auto made = makeAudioSource(source);
  std::lock_guard lock(mutex_);
  Device* device = deviceByUID(uid);
  if (!device) return false;
  device->described.source = source;
  device->source = std::move(made);
  return true;
}

AudioObjectID AudioWorld::addProcess(pid_t pid, bool runningInput) {
  std::lock_guard lock(mutex_);
  AudioObjectID id = nextID();
  processes_[id] = {pid, runningInput};
  notify(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
  return id;
}

void AudioWorld::setSystemSource(const nlohmann::json& source) {
  auto made = makeAudioSource(source);
  std::lock_guard lock(mutex_);
  systemSourceDescription_ = source;
  systemSource_ = std::move(made);
}

void AudioWorld::setStalled(const std::string& target, bool stalled) {
  std::lock_guard lock(mutex_);
  if (target == "*") {
    allStalled_ = stalled;
  } else if (target == "tap" || target == "system") {
    systemStalled_ = stalled;
  } else if (Device* device = deviceByUID(target)) {
    device->stalled = stalled;
  }
}

void AudioWorld::failNext(const std::string& operation, OSStatus status, int times) {
  std::lock_guard lock(mutex_);
  failures_[operation] = Failure{status, times};
}

void AudioWorld::overrideAggregateStreams(std::optional<std::vector<uint32_t>> channelsPerStream) {
  std::lock_guard lock(mutex_);
  streamOverride_ = std::move(channelsPerStream);
}

void AudioWorld::setPermission(std::optional<int> preflight, std::optional<int> answerAfterRequest) {
  std::lock_guard lock(mutex_);
  preflight_ = preflight;
  answerAfterRequest_ = answerAfterRequest;
}

void AudioWorld::setPeriodMs(int periodMs) {
  std::lock_guard lock(mutex_);
  periodMs_ = std::clamp(periodMs, 1, 1000);
}

nlohmann::json AudioWorld::lifecycleLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void AudioWorld::clearLifecycleLog() {
  std::lock_guard lock(mutex_);
  log_ = nlohmann::json::array();
}

nlohmann::json AudioWorld::aggregateDescriptions() const {
  std::lock_guard lock(mutex_);
  return aggregateDescriptions_;
}

std::vector<CATapDescription> AudioWorld::tapDescriptions() const {
  std::lock_guard lock(mutex_);
  return tapDescriptions_;
}

int AudioWorld::liveListenerCount() const {
  std::lock_guard lock(mutex_);
  return int(listeners_.size());
}

int AudioWorld::callbacksDelivered() const { return callbacks_.load(); }

int AudioWorld::permissionRequests() const {
  std::lock_guard lock(mutex_);
  return permissionRequests_;
}

nlohmann::json AudioWorld::snapshot() const {
  std::lock_guard lock(mutex_);
  nlohmann::json devices = nlohmann::json::array();
  for (auto id : deviceOrder_) {
    const auto& d = *devices_.at(id);
    devices.push_back({{"id", id},
                       {"uid", d.described.uid},
                       {"name", d.described.name},
                       {"inputs", d.described.inputStreams},
                       {"output", d.described.hasOutput},
                       {"rate", d.described.sampleRate},
                       {"connected", d.described.connected},
                       {"stalled", d.stalled},
                       {"source", d.described.source}});
  }
  nlohmann::json aggregates = nlohmann::json::array();
  for (const auto& [id, aggregate] : aggregates_) aggregates.push_back({{"id", id}, {"uid", aggregate->uid}});
  return {{"devices", devices},
          {"defaultInput", defaultInput_},
          {"defaultOutput", defaultOutput_},
          {"system", systemSourceDescription_},
          {"taps", taps_.size()},
          {"aggregates", aggregates},
          {"ioProcs", procs_.size()},
          {"listeners", listeners_.size()},
          {"callbacks", callbacks_.load()}};
}

// ---------------------------------------------------------------- internals

AudioWorld::Device* AudioWorld::deviceByUID(const std::string& uid) {
  for (auto& [id, device] : devices_) {
    if (device->described.uid == uid) return device.get();
  }
  return nullptr;
}

AudioWorld::Device* AudioWorld::deviceByID(AudioObjectID id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second.get();
}

bool AudioWorld::takeFailure(const std::string& operation, OSStatus& status) {
  auto it = failures_.find(operation);
  if (it == failures_.end() || it->second.times == 0) return false;
  status = it->second.status;
  if (it->second.times > 0) --it->second.times;
  return true;
}

void AudioWorld::logEvent(nlohmann::json event) { appendBounded(log_, std::move(event)); }

void AudioWorld::notify(AudioObjectID object, uint32_t selector) {
  for (const auto& listener : listeners_) {
    if (listener.object != object || listener.address.selector != selector) continue;
    auto block = listener.block;
    auto address = listener.address;
    listener.queue->async([block, address] { (*block)({address}); });
  }
}

// ------------------------------------------------------------- properties

OSStatus AudioWorld::getObjectID(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 AudioObjectID& out) {
  std::lock_guard lock(mutex_);
  if (object != kAudioObjectSystemObject) return kAudioHardwareBadObjectError;
  if (address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
    out = defaultOutput_;
    return 0;
  }
  if (address.selector == kAudioHardwarePropertyDefaultInputDevice) {
    out = defaultInput_;
    return 0;
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus AudioWorld::getUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t& out) {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(object);
  if (it == processes_.end()) return kAudioHardwareBadObjectError;
  if (address.selector != kAudioProcessPropertyIsRunningInput) return kAudioHardwareUnknownPropertyError;
  out = it->second.second ? 1 : 0;
  return 0;
}

OSStatus AudioWorld::getInt32(AudioObjectID object, const AudioObjectPropertyAddress& address, int32_t& out) {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(object);
  if (it == processes_.end()) return kAudioHardwareBadObjectError;
  if (address.selector != kAudioProcessPropertyPID) return kAudioHardwareUnknownPropertyError;
  OSStatus status;
  if (takeFailure("readPID", status)) return status;
  out = it->second.first;
  return 0;
}

OSStatus AudioWorld::getFloat64(AudioObjectID object, const AudioObjectPropertyAddress& address, double& out) {
  std::lock_guard lock(mutex_);
  if (address.selector != kAudioDevicePropertyNominalSampleRate) return kAudioHardwareUnknownPropertyError;
  if (Device* device = deviceByID(object)) {
    out = device->described.sampleRate;
    return 0;
  }
  auto it = aggregates_.find(object);
  if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
  Device* master = deviceByUID(it->second->masterUID);
  if (!master) return kAudioHardwareBadDeviceError;
  out = master->described.sampleRate;
  return 0;
}

OSStatus AudioWorld::getString(AudioObjectID object, const AudioObjectPropertyAddress& address, std::string& out) {
  std::lock_guard lock(mutex_);
  if (address.selector != kAudioDevicePropertyDeviceUID) return kAudioHardwareUnknownPropertyError;
  OSStatus status;
  if (Device* device = deviceByID(object)) {
    if (takeFailure("readDeviceUID", status)) return status;
    out = device->described.uid;
    return 0;
  }
  auto it = aggregates_.find(object);
  if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
  out = it->second->uid;
  return 0;
}

OSStatus AudioWorld::getObjectIDList(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     std::vector<AudioObjectID>& out) {
  std::lock_guard lock(mutex_);
  if (object != kAudioObjectSystemObject) return kAudioHardwareBadObjectError;
  if (address.selector == kAudioHardwarePropertyDevices) {
    out = deviceOrder_;
    return 0;
  }
  if (address.selector == kAudioHardwarePropertyProcessObjectList) {
    OSStatus status;
    if (takeFailure("readProcessList", status)) return status;
    out.clear();
    for (const auto& [id, process] : processes_) out.push_back(id);
    return 0;
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus AudioWorld::translateUIDToDevice(const std::string& uid, AudioObjectID& out) {
  std::lock_guard lock(mutex_);
  out = 0;
  if (Device* device = deviceByUID(uid)) out = device->id;
  for (const auto& [id, aggregate] : aggregates_) {
    if (aggregate->uid == uid) out = id;
  }
  return 0;
}

OSStatus AudioWorld::getStreamConfiguration(AudioObjectID object, uint32_t scope, std::vector<uint32_t>& out) {
  std::lock_guard lock(mutex_);
  if (Device* device = deviceByID(object)) {
    out = scope == kAudioObjectPropertyScopeInput ? device->described.inputStreams : std::vector<uint32_t>{};
    if (scope == kAudioObjectPropertyScopeOutput && device->described.hasOutput) out = {2};
    return 0;
  }
  auto it = aggregates_.find(object);
  if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
  out.clear();
  if (scope == kAudioObjectPropertyScopeInput) {
    for (const auto& stream : it->second->streams) out.push_back(stream.channels);
  }
  return 0;
}

OSStatus AudioWorld::setIOProcStreamUsage(AudioObjectID device, const AudioHardwareIOProcStreamUsage& usage) {
  std::lock_guard lock(mutex_);
  auto it = aggregates_.find(device);
  if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
  OSStatus status;
  if (takeFailure("setStreamUsage", status)) return status;
  if (!procs_.count(usage.ioProc) || usage.streamIsOn.size() != it->second->streams.size()) {
    return kAudioHardwareIllegalOperationError;
  }
  it->second->usage[usage.ioProc] = usage.streamIsOn;
  logEvent({{"op", "setStreamUsage"}, {"device", device}, {"flags", usage.streamIsOn}});
  return 0;
}

OSStatus AudioWorld::getIOProcStreamUsage(AudioObjectID device, AudioHardwareIOProcStreamUsage& usage) {
  std::lock_guard lock(mutex_);
  auto it = aggregates_.find(device);
  if (it == aggregates_.end()) return kAudioHardwareBadObjectError;
  OSStatus status;
  if (takeFailure("getStreamUsage", status)) return status;
  if (!procs_.count(usage.ioProc)) return kAudioHardwareIllegalOperationError;
  auto found = it->second->usage.find(usage.ioProc);
  usage.streamIsOn = found != it->second->usage.end() ? found->second
                                                      : std::vector<uint32_t>(it->second->streams.size(), 1);
  return 0;
}

OSStatus AudioWorld::addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                              support::Queue& queue, AudioObjectPropertyListenerBlock block) {
  std::lock_guard lock(mutex_);
  if (!block) return kAudioHardwareIllegalOperationError;
  bool known = object == kAudioObjectSystemObject || devices_.count(object) || aggregates_.count(object);
  if (!known) return kAudioHardwareBadObjectError;
  listeners_.push_back(Listener{object, address, &queue, block});
  logEvent({{"op", "addListener"}, {"object", object}, {"selector", fourCC(address.selector)}});
  return 0;
}

OSStatus AudioWorld::removePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                 support::Queue& queue, AudioObjectPropertyListenerBlock block) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.object == object && l.address == address && l.queue == &queue && l.block == block;
  });
  if (it == listeners_.end()) return kAudioHardwareIllegalOperationError;
  listeners_.erase(it);
  logEvent({{"op", "removeListener"}, {"object", object}, {"selector", fourCC(address.selector)}});
  return 0;
}

// ----------------------------------------------------------- taps, devices

OSStatus AudioWorld::createProcessTap(const CATapDescription& description, AudioObjectID& out) {
  std::lock_guard lock(mutex_);
  OSStatus status;
  if (takeFailure("createProcessTap", status)) {
    out = 0;
    logEvent({{"op", "createProcessTap"}, {"status", status}});
    return status;
  }
  auto tap = std::make_unique<Tap>();
  tap->id = nextID();
  tap->description = description;
  out = tap->id;
  tapDescriptions_.push_back(description);
  logEvent({{"op", "createProcessTap"}, {"id", out}, {"excluded", description.excludedProcesses}});
  taps_[out] = std::move(tap);
  return 0;
}

OSStatus AudioWorld::destroyProcessTap(AudioObjectID tap) {
  std::lock_guard lock(mutex_);
  if (!taps_.erase(tap)) return kAudioHardwareBadObjectError;
  logEvent({{"op", "destroyProcessTap"}, {"id", tap}});
  return 0;
}

OSStatus AudioWorld::createAggregateDevice(const nlohmann::json& description, AudioObjectID& out) {
  std::lock_guard lock(mutex_);
  out = 0;
  OSStatus status;
  if (takeFailure("createAggregateDevice", status)) {
    logEvent({{"op", "createAggregateDevice"}, {"status", status}});
    return status;
  }
  auto aggregate = std::make_unique<Aggregate>();
  aggregate->uid = description.value("uid", "");
  aggregate->masterUID = description.value("master", "");
  if (aggregate->uid.empty() || !deviceByUID(aggregate->masterUID)) return kAudioHardwareBadDeviceError;
  for (const auto& sub : description.value("subdevices", nlohmann::json::array())) {
    Device* device = deviceByUID(sub.value("uid", ""));
    if (!device) continue;
    for (uint32_t channels : device->described.inputStreams) aggregate->streams.push_back({device->described.uid, channels});
  }
  for (const auto& tapEntry : description.value("taps", nlohmann::json::array())) {
    auto uuid = tapEntry.value("uid", "");
    bool found = std::any_of(taps_.begin(), taps_.end(),
                             [&](const auto& entry) { return entry.second->description.uuid == uuid; });
    if (found) aggregate->streams.push_back({"", 2});
  }
  if (streamOverride_) {
    // A layout that does not follow the sub-devices: channels as given; the
    // two-channel streams carry the system audio, the others the microphone.
    std::string micUID;
    auto subs = description.value("subdevices", nlohmann::json::array());
    if (subs.size() >= 2) micUID = subs[1].value("uid", "");
    aggregate->streams.clear();
    for (uint32_t channels : *streamOverride_) aggregate->streams.push_back({channels > 1 ? "" : micUID, channels});
  }
  aggregate->id = nextID();
  out = aggregate->id;
  aggregateDescriptions_.push_back(description);
  logEvent({{"op", "createAggregateDevice"}, {"id", out}, {"uid", aggregate->uid}});
  aggregates_[out] = std::move(aggregate);
  return 0;
}

OSStatus AudioWorld::destroyAggregateDevice(AudioObjectID device) {
  std::vector<std::shared_ptr<IOProc>> orphans;
  {
    std::lock_guard lock(mutex_);
    if (!aggregates_.erase(device)) return kAudioHardwareBadObjectError;
    for (auto it = procs_.begin(); it != procs_.end();) {
      if (it->second->device == device) {
        orphans.push_back(it->second);
        it = procs_.erase(it);
      } else {
        ++it;
      }
    }
    logEvent({{"op", "destroyAggregateDevice"}, {"id", device}});
  }
  for (auto& proc : orphans) stopProc(*proc);
  return 0;
}

OSStatus AudioWorld::createIOProcIDWithBlock(AudioDeviceIOProcID& out, AudioObjectID device, support::Queue& queue,
                                             AudioDeviceIOBlock block) {
  std::lock_guard lock(mutex_);
  out = 0;
  OSStatus status;
  if (takeFailure("createIOProcID", status)) {
    logEvent({{"op", "createIOProcID"}, {"status", status}});
    return status;
  }
  if (!aggregates_.count(device) && !devices_.count(device)) return kAudioHardwareBadObjectError;
  auto proc = std::make_shared<IOProc>();
  proc->id = nextProcID_++;
  proc->device = device;
  proc->queue = &queue;
  proc->block = std::move(block);
  out = proc->id;
  procs_[out] = proc;
  logEvent({{"op", "createIOProcID"}, {"id", out}, {"device", device}});
  return 0;
}

void AudioWorld::stopProc(IOProc& proc) {
  std::lock_guard gate(proc.gate->mutex);
  proc.gate->running = false;
  ++proc.gate->generation;
}

OSStatus AudioWorld::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
  std::shared_ptr<IOProc> proc;
  {
    std::lock_guard lock(mutex_);
    auto it = procs_.find(id);
    if (it == procs_.end() || it->second->device != device) return kAudioHardwareBadObjectError;
    proc = it->second;
    procs_.erase(it);
    logEvent({{"op", "destroyIOProcID"}, {"id", id}});
  }
  stopProc(*proc);
  return 0;
}

OSStatus AudioWorld::deviceStart(AudioObjectID device, AudioDeviceIOProcID id) {
  std::lock_guard lock(mutex_);
  OSStatus status;
  if (takeFailure("deviceStart", status)) {
    logEvent({{"op", "deviceStart"}, {"status", status}});
    return status;
  }
  auto it = procs_.find(id);
  if (it == procs_.end() || it->second->device != device) return kAudioHardwareBadObjectError;
  it->second->started = true;
  {
    std::lock_guard gate(it->second->gate->mutex);
    it->second->gate->running = true;
  }
  logEvent({{"op", "deviceStart"}, {"device", device}, {"proc", id}});
  return 0;
}

OSStatus AudioWorld::deviceStop(AudioObjectID device, AudioDeviceIOProcID id) {
  std::shared_ptr<IOProc> proc;
  {
    std::lock_guard lock(mutex_);
    auto it = procs_.find(id);
    if (it == procs_.end() || it->second->device != device) return kAudioHardwareBadObjectError;
    proc = it->second;
    proc->started = false;
    logEvent({{"op", "deviceStop"}, {"device", device}, {"proc", id}});
  }
  stopProc(*proc);
  return 0;
}

// ------------------------------------------------------------ IO engine

void AudioWorld::runEngine() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (!engineStop_) {
    next += std::chrono::milliseconds(periodMs_);
    engineWake_.wait_until(lock, next, [this] { return engineStop_; });
    if (engineStop_) break;
    // After a long pause (a suspended machine) start afresh rather than
    // delivering a burst.
    auto now = std::chrono::steady_clock::now();
    if (now - next > std::chrono::milliseconds(200)) next = now;
    cycle();
  }
}

void AudioWorld::cycle() {
  if (allStalled_) return;
  for (auto& [procID, proc] : procs_) {
    if (!proc->started) continue;
    auto aggregateIt = aggregates_.find(proc->device);
    if (aggregateIt == aggregates_.end()) continue;
    const Aggregate& aggregate = *aggregateIt->second;
    Device* master = deviceByUID(aggregate.masterUID);
    double rate = master ? master->described.sampleRate : 48000.0;
    auto frames = support::roundedInteger<uint32_t>(rate * periodMs_ / 1000.0).value_or(0);
    if (frames == 0) continue;  // a rate no device can have
    auto data = std::make_shared<std::vector<std::vector<float>>>(aggregate.streams.size());
    auto channels = std::make_shared<std::vector<uint32_t>>();
    for (size_t s = 0; s < aggregate.streams.size(); ++s) {
      const auto& stream = aggregate.streams[s];
      channels->push_back(stream.channels);
      if (stream.deviceUID.empty()) {
        if (!systemStalled_) systemSource_->render(rate, stream.channels, frames, (*data)[s]);
      } else if (Device* device = deviceByUID(stream.deviceUID); device && !device->stalled) {
        device->source->render(rate, stream.channels, frames, (*data)[s]);
      }
    }
    auto gate = proc->gate;
    uint64_t generation = gate->generation;
    auto block = proc->block;
    auto* counter = &callbacks_;
    proc->queue->async([gate, generation, block, data, channels, counter] {
      std::lock_guard hold(gate->mutex);
      if (!gate->running || gate->generation != generation) return;
      AudioBufferList list;
      for (size_t s = 0; s < data->size(); ++s) {
        const auto& samples = (*data)[s];
        list.buffers.push_back(AudioBuffer{(*channels)[s], uint32_t(samples.size() * sizeof(float)),
                                           samples.empty() ? nullptr : samples.data()});
      }
      block(list);
      counter->fetch_add(1);
    });
  }
}

// ------------------------------------------------------- capture framework

std::vector<CaptureDevice> AudioWorld::devices() {
  std::lock_guard lock(mutex_);
  std::vector<CaptureDevice> result;
  for (auto id : deviceOrder_) {
    const auto& described = devices_[id]->described;
    if (!described.inputStreams.empty()) result.push_back({described.uid, described.name, described.connected});
  }
  return result;
}

std::optional<CaptureDevice> AudioWorld::defaultDevice() {
  std::lock_guard lock(mutex_);
  Device* device = deviceByID(defaultInput_);
  if (!device) return std::nullopt;
  return CaptureDevice{device->described.uid, device->described.name, device->described.connected};
}

std::optional<int> AudioWorld::preflight(const std::string& service) {
  std::lock_guard lock(mutex_);
  if (service != "kTCCServiceAudioCapture") return preflight_ ? std::optional<int>(2) : std::nullopt;
  return preflight_;
}

bool AudioWorld::request(const std::string& service, std::function<void(bool)> completion) {
  bool granted;
  {
    std::lock_guard lock(mutex_);
    if (!preflight_) return false;
    ++permissionRequests_;
    if (service == "kTCCServiceAudioCapture" && answerAfterRequest_) preflight_ = answerAfterRequest_;
    granted = preflight_ == 0;
  }
  if (completion) std::thread([completion, granted] { completion(granted); }).detach();
  return true;
}

}  // namespace orvik::sim
