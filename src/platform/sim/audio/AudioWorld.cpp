/*
 * Assembles the simulated audio world: one shared AudioObjects handed to the hardware,
 * capture-device and permission services and to the clock engine, whose thread starts at
 * construction. load applies a JSON "audio" section through the same setters that the control
 * commands call. Each setter takes the objects' mutex, so changes are atomic with respect to IO
 * cycles. Setters that alter devices or defaults notify registered listeners through the objects,
 * and the query methods return copies taken under the lock.
 */
#include "platform/sim/audio/AudioWorld.h"

#include <algorithm>
#include <stdexcept>

namespace orvik::sim {

using namespace orvik::platform;

namespace {

// Only "uid" is required. The name defaults to the uid, inputs to none, output to false, rate to
// 48000 and connected to true.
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
  // Written as not-above-zero so that a NaN rate is rejected as well.
  if (!(device.sampleRate > 0)) throw std::runtime_error("audio.devices: \"rate\" must be above 0");
  return device;
}

}  // namespace

AudioWorld::AudioWorld()
    : objects_(std::make_shared<AudioObjects>()),
      hardware_(std::make_shared<SimAudioHardware>(objects_)),
      captureDevices_(std::make_shared<SimAudioCaptureDevices>(objects_)),
      permission_(std::make_shared<SimAudioCapturePermission>(objects_)),
      engine_(std::make_unique<AudioEngine>(objects_)) {}

// Destroying the engine stops and joins its thread, so no cycle runs after the world is gone.
AudioWorld::~AudioWorld() = default;

void AudioWorld::provide(platform::Platform& platform) {
  platform.provide<AudioHardware>(hardware_);
  platform.provide<AudioCaptureDevices>(captureDevices_);
  platform.provide<AudioCapturePermission>(permission_);
}

void AudioWorld::load(const nlohmann::json& world) {
  // A world without an "audio" section leaves the audio world as it is.
  if (!world.contains("audio")) return;
  const auto& audio = world["audio"];
  if (!audio.is_object()) throw std::runtime_error("audio: must be an object");
  // Devices are added before defaults are set, because setting a default looks the device up by
  // uid.
  for (const auto& device : audio.value("devices", nlohmann::json::array())) addDevice(deviceFromJson(device));
  // An empty defaultInput string clears the default to 0 rather than failing.
  if (audio.contains("defaultInput") && !setDefaultInput(audio.value("defaultInput", ""))) {
    throw std::runtime_error("audio.defaultInput: no such input device");
  }
  if (audio.contains("defaultOutput") && !setDefaultOutput(audio.value("defaultOutput", ""))) {
    throw std::runtime_error("audio.defaultOutput: no such output device");
  }
  if (audio.contains("system")) setSystemSource(audio["system"]);
  for (const auto& process : audio.value("processes", nlohmann::json::array())) {
    // Missing fields give pid 0 and no running input; each process gets its own object id.
    addProcess(process.value("pid", 0), process.value("runningInput", false));
  }
  for (const auto& failure : audio.value("failures", nlohmann::json::array())) {
    // A failure without "times" fails once.
    failNext(failure.value("operation", ""), failure.value("status", 0), failure.value("times", 1));
  }
  for (const auto& target : audio.value("stalled", nlohmann::json::array())) setStalled(target.get<std::string>(), true);
  if (audio.contains("aggregateStreams")) overrideAggregateStreams(audio["aggregateStreams"].get<std::vector<uint32_t>>());
  if (audio.contains("permission")) {
    const auto& permission = audio["permission"];
    std::optional<int> preflight, answer;
    // A null or missing field leaves that permission value unset.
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

// Known commands go to the table. Unknown commands starting with "audio." are refused, and any
// other command returns nothing so another handler can take it.
std::optional<nlohmann::json> AudioWorld::control(const nlohmann::json& command) {
  if (auto reply = commands_.run(command)) return reply;
  if (command.value("cmd", std::string()).rfind("audio.", 0) != 0) return std::nullopt;
  return ControlCommands::refuse("unknown audio command");
}

ControlCommands AudioWorld::commands() {
  using nlohmann::json;
  using C = const json&;
  // A reply that is "ok" when `done`, else refused with `error`.
  auto outcome = [](bool done, const char* error) { return done ? ControlCommands::ok() : ControlCommands::refuse(error); };
  return {
      {"audio.add-device",
       [this](C command) {
         return ControlCommands::ok({{"id", addDevice(deviceFromJson(command.value("device", json())))}});
       }},
      {"audio.remove-device",
       [this, outcome](C command) { return outcome(removeDevice(command.value("uid", "")), "no such device"); }},
      {"audio.set-default",
       [this, outcome](C command) {
         bool ok = true;
         // The setter is called before && ok is evaluated, so a failed input does not skip the
         // output; either failure refuses the whole command.
         if (command.contains("input")) ok = setDefaultInput(command.value("input", "")) && ok;
         if (command.contains("output")) ok = setDefaultOutput(command.value("output", "")) && ok;
         return outcome(ok, "no such device");
       }},
      {"audio.set-rate",
       [this, outcome](C command) {
         // A missing rate defaults to 0, which is refused.
         return outcome(setDeviceRate(command.value("uid", ""), command.value("rate", 0.0)), "no such device or bad rate");
       }},
      {"audio.set-source",
       [this, outcome](C command) {
         auto target = command.value("target", "");
         // The target "system" names the system input rather than a device uid.
         if (target == "system") {
           setSystemSource(command.value("source", json()));
           return ControlCommands::ok();
         }
         return outcome(setDeviceSource(target, command.value("source", json())), "no such device");
       }},
      {"audio.stall",
       [this](C command) {
         // With no target every IO cycle stalls; stalled defaults to true, so passing false undoes
         // it.
         setStalled(command.value("target", "*"), command.value("stalled", true));
         return ControlCommands::ok();
       }},
      {"audio.fail",
       [this](C command) {
         failNext(command.value("operation", ""), command.value("status", 0), command.value("times", 1));
         return ControlCommands::ok();
       }},
      {"audio.add-process",
       [this](C command) {
         // The reply carries the new process object's id.
         return ControlCommands::ok({{"id", addProcess(command.value("pid", 0), command.value("runningInput", false))}});
       }},
      {"audio.log",
       [this](C) { return ControlCommands::ok({{"log", lifecycleLog()}, {"aggregates", aggregateDescriptions()}}); }},
      {"audio.state", [this](C) { return ControlCommands::ok({{"state", snapshot()}}); }},
  };
}

AudioObjectID AudioWorld::addDevice(const SimAudioDevice& described) {
  auto device = std::make_unique<AudioObjects::Device>();
  device->described = described;
  // The source is built before taking the lock, so a bad description throws without changing any
  // state.
  device->source = makeAudioSource(described.source);
  std::lock_guard lock(objects_->mutex);
  for (auto& [id, existing] : objects_->devices) {
    if (existing->described.uid == described.uid) throw std::runtime_error("audio: a device with uid " + described.uid + " exists");
  }
  // Devices and processes draw ids from the same counter, starting at 100.
  device->id = objects_->nextID();
  AudioObjectID id = device->id;
  objects_->devices[id] = std::move(device);
  objects_->deviceOrder.push_back(id);
  // Listeners on the system object's device list are told of the new device.
  objects_->notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  return id;
}

bool AudioWorld::removeDevice(const std::string& uid) {
  std::lock_guard lock(objects_->mutex);
  AudioObjects::Device* device = objects_->deviceByUID(uid);
  if (!device) return false;
  AudioObjectID id = device->id;
  objects_->devices.erase(id);
  objects_->deviceOrder.erase(std::remove(objects_->deviceOrder.begin(), objects_->deviceOrder.end(), id), objects_->deviceOrder.end());
  objects_->notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  // The system picks the next suitable device as the new default.
  auto firstWhere = [&](auto suitable) -> AudioObjectID {
    for (auto candidate : objects_->deviceOrder) {
      // The removed id is already gone from deviceOrder, so every candidate still has an entry in
      // devices.
      if (suitable(*objects_->devices[candidate])) return candidate;
    }
    return 0;
  };
  if (objects_->defaultInput == id) {
    objects_->defaultInput = firstWhere([](const AudioObjects::Device& d) { return !d.described.inputStreams.empty(); });
    objects_->notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
  }
  if (objects_->defaultOutput == id) {
    objects_->defaultOutput = firstWhere([](const AudioObjects::Device& d) { return d.described.hasOutput; });
    objects_->notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  }
  return true;
}

bool AudioWorld::setDefaultInput(const std::string& uid) {
  std::lock_guard lock(objects_->mutex);
  // An empty uid clears the default to 0. A known uid without input streams is refused and leaves
  // the default as it was.
  AudioObjects::Device* device = uid.empty() ? nullptr : objects_->deviceByUID(uid);
  if (!uid.empty() && (!device || device->described.inputStreams.empty())) return false;
  objects_->defaultInput = device ? device->id : 0;
  objects_->notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
  return true;
}

bool AudioWorld::setDefaultOutput(const std::string& uid) {
  std::lock_guard lock(objects_->mutex);
  AudioObjects::Device* device = uid.empty() ? nullptr : objects_->deviceByUID(uid);
  if (!uid.empty() && (!device || !device->described.hasOutput)) return false;
  objects_->defaultOutput = device ? device->id : 0;
  objects_->notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  return true;
}

bool AudioWorld::setDeviceRate(const std::string& uid, double rate) {
  std::lock_guard lock(objects_->mutex);
  AudioObjects::Device* device = objects_->deviceByUID(uid);
  if (!device || !(rate > 0)) return false;
  device->described.sampleRate = rate;
  objects_->notify(device->id, kAudioDevicePropertyNominalSampleRate);
  // Aggregates run at their clock source's rate.
  for (auto& [id, aggregate] : objects_->aggregates) {
    // Aggregates clocked by this device are notified too, since their rate follows it.
    if (aggregate->masterUID == uid) objects_->notify(id, kAudioDevicePropertyNominalSampleRate);
  }
  return true;
}

bool AudioWorld::setDeviceSource(const std::string& uid, const nlohmann::json& source) {
  // Parsed before the lock; for an unknown uid the new source is discarded and false is returned.
  auto made = makeAudioSource(source);
  std::lock_guard lock(objects_->mutex);
  AudioObjects::Device* device = objects_->deviceByUID(uid);
  if (!device) return false;
  device->described.source = source;
  device->source = std::move(made);
  return true;
}

AudioObjectID AudioWorld::addProcess(pid_t pid, bool runningInput) {
  std::lock_guard lock(objects_->mutex);
  AudioObjectID id = objects_->nextID();
  objects_->processes[id] = {pid, runningInput};
  objects_->notify(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
  return id;
}

void AudioWorld::setSystemSource(const nlohmann::json& source) {
  auto made = makeAudioSource(source);
  std::lock_guard lock(objects_->mutex);
  objects_->systemSourceDescription = source;
  objects_->systemSource = std::move(made);
}

// "*" stalls every cycle, while "tap" and "system" both name the system input. Any other string is
// taken as a device uid, and an unknown uid is ignored.
void AudioWorld::setStalled(const std::string& target, bool stalled) {
  std::lock_guard lock(objects_->mutex);
  if (target == "*") {
    objects_->allStalled = stalled;
  } else if (target == "tap" || target == "system") {
    objects_->systemStalled = stalled;
  } else if (AudioObjects::Device* device = objects_->deviceByUID(target)) {
    device->stalled = stalled;
  }
}

void AudioWorld::failNext(const std::string& operation, OSStatus status, int times) {
  std::lock_guard lock(objects_->mutex);
  // A new entry for the same operation replaces the earlier one and its remaining count.
  objects_->failures[operation] = AudioObjects::Failure{status, times};
}

void AudioWorld::overrideAggregateStreams(std::optional<std::vector<uint32_t>> channelsPerStream) {
  std::lock_guard lock(objects_->mutex);
  objects_->streamOverride = std::move(channelsPerStream);
}

void AudioWorld::setPermission(std::optional<int> preflight, std::optional<int> answerAfterRequest) {
  std::lock_guard lock(objects_->mutex);
  objects_->preflight = preflight;
  objects_->answerAfterRequest = answerAfterRequest;
}

void AudioWorld::setPeriodMs(int periodMs) {
  std::lock_guard lock(objects_->mutex);
  // Values outside 1 to 1000 ms are pulled in: 0 becomes 1 and 5000 becomes 1000.
  objects_->periodMs = std::clamp(periodMs, 1, 1000);
}

nlohmann::json AudioWorld::lifecycleLog() const {
  std::lock_guard lock(objects_->mutex);
  return objects_->log;
}

void AudioWorld::clearLifecycleLog() {
  std::lock_guard lock(objects_->mutex);
  objects_->log = nlohmann::json::array();
}

nlohmann::json AudioWorld::aggregateDescriptions() const {
  std::lock_guard lock(objects_->mutex);
  return objects_->aggregateDescriptions;
}

std::vector<CATapDescription> AudioWorld::tapDescriptions() const {
  std::lock_guard lock(objects_->mutex);
  return objects_->tapDescriptions;
}

int AudioWorld::liveListenerCount() const {
  std::lock_guard lock(objects_->mutex);
  return int(objects_->listeners.size());
}

// No lock is needed, since the counter is atomic.
int AudioWorld::callbacksDelivered() const { return objects_->callbacks.load(); }

int AudioWorld::permissionRequests() const {
  std::lock_guard lock(objects_->mutex);
  return objects_->permissionRequests;
}

nlohmann::json AudioWorld::snapshot() const {
  std::lock_guard lock(objects_->mutex);
  nlohmann::json devices = nlohmann::json::array();
  // Devices appear in the order they were added; aggregates below appear in id order.
  for (auto id : objects_->deviceOrder) {
    const auto& d = *objects_->devices.at(id);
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
  for (const auto& [id, aggregate] : objects_->aggregates) aggregates.push_back({{"id", id}, {"uid", aggregate->uid}});
  return {{"devices", devices},
          {"defaultInput", objects_->defaultInput},
          {"defaultOutput", objects_->defaultOutput},
          {"system", objects_->systemSourceDescription},
          {"taps", objects_->taps.size()},
          {"aggregates", aggregates},
          {"ioProcs", objects_->procs.size()},
          {"listeners", objects_->listeners.size()},
          {"callbacks", objects_->callbacks.load()}};
}

}  // namespace orvik::sim
