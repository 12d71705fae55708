/*
 * Implements the hardware port over the shared AudioObjects. Each call takes the objects' mutex,
 * checks the target id against the right table (system object, devices, processes, taps,
 * aggregates or IO procs), and may consume a queued failure by operation name before it changes
 * anything. Successful creations and destructions are appended to the lifecycle log. Procs are
 * created on an aggregate or device, marked running by deviceStart, and stopped only after the
 * mutex is released. Aggregates derive their input-stream layout from their sub-devices and
 * matched taps, unless a stream override is set.
 */
#include "platform/sim/audio/SimAudioHardware.h"

#include <algorithm>

#include "support/Queue.h"

namespace orvik::sim {

using namespace orvik::platform;

namespace {

// Packs the four bytes most-significant first into text, so 0x41424344 becomes "ABCD" in the
// listener log entries.
std::string fourCC(uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
  return text;
}

}  // namespace

OSStatus SimAudioHardware::getObjectID(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                       AudioObjectID& out) {
  std::lock_guard lock(objects_->mutex);
  // Only the system object answers here, and only for the default output and default input
  // selectors.
  if (object != kAudioObjectSystemObject) return kAudioHardwareBadObjectError;
  if (address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
    out = objects_->defaultOutput;
    return 0;
  }
  if (address.selector == kAudioHardwarePropertyDefaultInputDevice) {
    out = objects_->defaultInput;
    return 0;
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus SimAudioHardware::getUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address, uint32_t& out) {
  std::lock_guard lock(objects_->mutex);
  auto it = objects_->processes.find(object);
  if (it == objects_->processes.end()) return kAudioHardwareBadObjectError;
  if (address.selector != kAudioProcessPropertyIsRunningInput) return kAudioHardwareUnknownPropertyError;
  // A process entry pairs its pid (first) with its running-input flag (second).
  out = it->second.second ? 1 : 0;
  return 0;
}

OSStatus SimAudioHardware::getInt32(AudioObjectID object, const AudioObjectPropertyAddress& address, int32_t& out) {
  std::lock_guard lock(objects_->mutex);
  auto it = objects_->processes.find(object);
  if (it == objects_->processes.end()) return kAudioHardwareBadObjectError;
  if (address.selector != kAudioProcessPropertyPID) return kAudioHardwareUnknownPropertyError;
  OSStatus status;
  // The queued failure is checked only after the object and selector are valid, so a bad id does
  // not use up a failure.
  if (objects_->takeFailure("readPID", status)) return status;
  out = it->second.first;
  return 0;
}

OSStatus SimAudioHardware::getFloat64(AudioObjectID object, const AudioObjectPropertyAddress& address, double& out) {
  std::lock_guard lock(objects_->mutex);
  if (address.selector != kAudioDevicePropertyNominalSampleRate) return kAudioHardwareUnknownPropertyError;
  if (AudioObjects::Device* device = objects_->deviceByID(object)) {
    out = device->described.sampleRate;
    return 0;
  }
  // An aggregate has no rate of its own; it reports its master device's rate, and a master that
  // has since been removed gives a bad-device error.
  auto it = objects_->aggregates.find(object);
  if (it == objects_->aggregates.end()) return kAudioHardwareBadObjectError;
  AudioObjects::Device* master = objects_->deviceByUID(it->second->masterUID);
  if (!master) return kAudioHardwareBadDeviceError;
  out = master->described.sampleRate;
  return 0;
}

OSStatus SimAudioHardware::getString(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     std::string& out) {
  std::lock_guard lock(objects_->mutex);
  if (address.selector != kAudioDevicePropertyDeviceUID) return kAudioHardwareUnknownPropertyError;
  OSStatus status;
  if (AudioObjects::Device* device = objects_->deviceByID(object)) {
    // Queued UID failures apply only to plain devices; aggregates always return their own uid.
    if (objects_->takeFailure("readDeviceUID", status)) return status;
    out = device->described.uid;
    return 0;
  }
  auto it = objects_->aggregates.find(object);
  if (it == objects_->aggregates.end()) return kAudioHardwareBadObjectError;
  out = it->second->uid;
  return 0;
}

OSStatus SimAudioHardware::getObjectIDList(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                           std::vector<AudioObjectID>& out) {
  std::lock_guard lock(objects_->mutex);
  if (object != kAudioObjectSystemObject) return kAudioHardwareBadObjectError;
  if (address.selector == kAudioHardwarePropertyDevices) {
    // Devices come back in the order they were added.
    out = objects_->deviceOrder;
    return 0;
  }
  if (address.selector == kAudioHardwarePropertyProcessObjectList) {
    OSStatus status;
    // On a queued failure the caller's list is left as it was, because clearing happens only
    // afterwards.
    if (objects_->takeFailure("readProcessList", status)) return status;
    out.clear();
    for (const auto& [id, process] : objects_->processes) out.push_back(id);
    return 0;
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus SimAudioHardware::translateUIDToDevice(const std::string& uid, AudioObjectID& out) {
  std::lock_guard lock(objects_->mutex);
  // Always returns 0; out stays 0 when nothing matches. The aggregate loop runs after the device
  // lookup, so an aggregate with the same uid as a device wins.
  out = 0;
  if (AudioObjects::Device* device = objects_->deviceByUID(uid)) out = device->id;
  for (const auto& [id, aggregate] : objects_->aggregates) {
    if (aggregate->uid == uid) out = id;
  }
  return 0;
}

OSStatus SimAudioHardware::getStreamConfiguration(AudioObjectID object, uint32_t scope, std::vector<uint32_t>& out) {
  std::lock_guard lock(objects_->mutex);
  if (AudioObjects::Device* device = objects_->deviceByID(object)) {
    // A device with hasOutput reports one two-channel output stream. Any other scope, or output on
    // an input-only device, gives an empty list.
    out = scope == kAudioObjectPropertyScopeInput ? device->described.inputStreams : std::vector<uint32_t>{};
    if (scope == kAudioObjectPropertyScopeOutput && device->described.hasOutput) out = {2};
    return 0;
  }
  auto it = objects_->aggregates.find(object);
  if (it == objects_->aggregates.end()) return kAudioHardwareBadObjectError;
  // Aggregates report input streams only, one entry per derived stream with its channel count.
  out.clear();
  if (scope == kAudioObjectPropertyScopeInput) {
    for (const auto& stream : it->second->streams) out.push_back(stream.channels);
  }
  return 0;
}

OSStatus SimAudioHardware::setIOProcStreamUsage(AudioObjectID device, const AudioHardwareIOProcStreamUsage& usage) {
  std::lock_guard lock(objects_->mutex);
  auto it = objects_->aggregates.find(device);
  if (it == objects_->aggregates.end()) return kAudioHardwareBadObjectError;
  OSStatus status;
  if (objects_->takeFailure("setStreamUsage", status)) return status;
  // The proc must exist, and there must be exactly one flag per aggregate stream; a layout of 3
  // streams needs 3 flags.
  if (!objects_->procs.count(usage.ioProc) || usage.streamIsOn.size() != it->second->streams.size()) {
    return kAudioHardwareIllegalOperationError;
  }
  // Usage is stored per proc, so two procs on one aggregate can enable different streams.
  it->second->usage[usage.ioProc] = usage.streamIsOn;
  objects_->logEvent({{"op", "setStreamUsage"}, {"device", device}, {"flags", usage.streamIsOn}});
  return 0;
}

OSStatus SimAudioHardware::getIOProcStreamUsage(AudioObjectID device, AudioHardwareIOProcStreamUsage& usage) {
  std::lock_guard lock(objects_->mutex);
  auto it = objects_->aggregates.find(device);
  if (it == objects_->aggregates.end()) return kAudioHardwareBadObjectError;
  OSStatus status;
  if (objects_->takeFailure("getStreamUsage", status)) return status;
  if (!objects_->procs.count(usage.ioProc)) return kAudioHardwareIllegalOperationError;
  auto found = it->second->usage.find(usage.ioProc);
  // A proc that never set usage reads back all streams on: one 1 per stream.
  usage.streamIsOn =
      found != it->second->usage.end() ? found->second : std::vector<uint32_t>(it->second->streams.size(), 1);
  return 0;
}

OSStatus SimAudioHardware::addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                    support::Queue& queue, AudioObjectPropertyListenerBlock block) {
  std::lock_guard lock(objects_->mutex);
  // A null block is rejected before the object check.
  if (!block) return kAudioHardwareIllegalOperationError;
  // Taps and process objects do not take listeners.
  bool known =
      object == kAudioObjectSystemObject || objects_->devices.count(object) || objects_->aggregates.count(object);
  if (!known) return kAudioHardwareBadObjectError;
  // Each add is a separate entry, even for an identical registration, so adding twice needs two
  // removes.
  objects_->listeners.push_back(AudioObjects::Listener{object, address, &queue, block});
  objects_->logEvent({{"op", "addListener"}, {"object", object}, {"selector", fourCC(address.selector)}});
  return 0;
}

OSStatus SimAudioHardware::removePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                       support::Queue& queue, AudioObjectPropertyListenerBlock block) {
  std::lock_guard lock(objects_->mutex);
  // A removal must match all four of object, address, queue and block, and it erases only the
  // first match.
  auto it = std::find_if(objects_->listeners.begin(), objects_->listeners.end(), [&](const AudioObjects::Listener& l) {
    return l.object == object && l.address == address && l.queue == &queue && l.block == block;
  });
  if (it == objects_->listeners.end()) return kAudioHardwareIllegalOperationError;
  objects_->listeners.erase(it);
  objects_->logEvent({{"op", "removeListener"}, {"object", object}, {"selector", fourCC(address.selector)}});
  return 0;
}

OSStatus SimAudioHardware::createProcessTap(const CATapDescription& description, AudioObjectID& out) {
  std::lock_guard lock(objects_->mutex);
  OSStatus status;
  // A queued failure, including one with status 0, leaves out at 0 and records only the status in
  // the log.
  if (objects_->takeFailure("createProcessTap", status)) {
    out = 0;
    objects_->logEvent({{"op", "createProcessTap"}, {"status", status}});
    return status;
  }
  auto tap = std::make_unique<AudioObjects::Tap>();
  tap->id = objects_->nextID();
  tap->description = description;
  out = tap->id;
  // The description is kept in the creation-order list even after the tap is destroyed.
  objects_->tapDescriptions.push_back(description);
  objects_->logEvent({{"op", "createProcessTap"}, {"id", out}, {"excluded", description.excludedProcesses}});
  objects_->taps[out] = std::move(tap);
  return 0;
}

OSStatus SimAudioHardware::destroyProcessTap(AudioObjectID tap) {
  std::lock_guard lock(objects_->mutex);
  if (!objects_->taps.erase(tap)) return kAudioHardwareBadObjectError;
  objects_->logEvent({{"op", "destroyProcessTap"}, {"id", tap}});
  return 0;
}

OSStatus SimAudioHardware::createAggregateDevice(const nlohmann::json& description, AudioObjectID& out) {
  std::lock_guard lock(objects_->mutex);
  out = 0;
  OSStatus status;
  // The failure check comes before validation, so a queued failure is consumed even for an invalid
  // description.
  if (objects_->takeFailure("createAggregateDevice", status)) {
    objects_->logEvent({{"op", "createAggregateDevice"}, {"status", status}});
    return status;
  }
  auto aggregate = std::make_unique<AudioObjects::Aggregate>();
  aggregate->uid = description.value("uid", "");
  aggregate->masterUID = description.value("master", "");
  // A missing uid or an unknown master is rejected without logging and without using an id.
  if (aggregate->uid.empty() || !objects_->deviceByUID(aggregate->masterUID)) return kAudioHardwareBadDeviceError;
  // Streams follow the sub-devices in order, one per input stream; sub-devices with unknown uids
  // are skipped. A mic with inputStreams {1} adds {mic uid, 1}.
  for (const auto& sub : description.value("subdevices", nlohmann::json::array())) {
    AudioObjects::Device* device = objects_->deviceByUID(sub.value("uid", ""));
    if (!device) continue;
    for (uint32_t channels : device->described.inputStreams)
      aggregate->streams.push_back({device->described.uid, channels});
  }
  // Each tap entry whose uid matches the uuid of a live tap adds one two-channel stream with an
  // empty source uid. Entries that match no tap add nothing.
  for (const auto& tapEntry : description.value("taps", nlohmann::json::array())) {
    auto uuid = tapEntry.value("uid", "");
    bool found = std::any_of(objects_->taps.begin(), objects_->taps.end(),
                             [&](const auto& entry) { return entry.second->description.uuid == uuid; });
    if (found) aggregate->streams.push_back({"", 2});
  }
  if (objects_->streamOverride) {
    // A layout that does not follow the sub-devices: channels as given; the
    // two-channel streams carry the system audio, the others the microphone.
    std::string micUID;
    auto subs = description.value("subdevices", nlohmann::json::array());
    // The mic uid is taken from the second sub-device. With fewer than two sub-devices it stays
    // empty, so every override stream is then unlabelled.
    if (subs.size() >= 2) micUID = subs[1].value("uid", "");
    aggregate->streams.clear();
    // With override {2, 1} and sub-devices [out, mic], the streams become {"", 2} and {mic uid,
    // 1}.
    for (uint32_t channels : *objects_->streamOverride)
      aggregate->streams.push_back({channels > 1 ? "" : micUID, channels});
  }
  aggregate->id = objects_->nextID();
  out = aggregate->id;
  objects_->aggregateDescriptions.push_back(description);
  objects_->logEvent({{"op", "createAggregateDevice"}, {"id", out}, {"uid", aggregate->uid}});
  objects_->aggregates[out] = std::move(aggregate);
  return 0;
}

OSStatus SimAudioHardware::destroyAggregateDevice(AudioObjectID device) {
  std::vector<std::shared_ptr<AudioObjects::IOProc>> orphans;
  {
    std::lock_guard lock(objects_->mutex);
    // Every proc bound to this aggregate is dropped from the table too. The shared pointers in
    // orphans keep each proc alive until its stop() has run outside the mutex.
    if (!objects_->aggregates.erase(device)) return kAudioHardwareBadObjectError;
    for (auto it = objects_->procs.begin(); it != objects_->procs.end();) {
      if (it->second->device == device) {
        orphans.push_back(it->second);
        it = objects_->procs.erase(it);
      } else {
        ++it;
      }
    }
    objects_->logEvent({{"op", "destroyAggregateDevice"}, {"id", device}});
  }
  for (auto& proc : orphans) proc->stop();
  return 0;
}

OSStatus SimAudioHardware::createIOProcIDWithBlock(AudioDeviceIOProcID& out, AudioObjectID device,
                                                   support::Queue& queue, AudioDeviceIOBlock block) {
  std::lock_guard lock(objects_->mutex);
  out = 0;
  OSStatus status;
  if (objects_->takeFailure("createIOProcID", status)) {
    objects_->logEvent({{"op", "createIOProcID"}, {"status", status}});
    return status;
  }
  // The failure check runs before the device check, and both aggregates and plain devices can host
  // a proc.
  if (!objects_->aggregates.count(device) && !objects_->devices.count(device)) return kAudioHardwareBadObjectError;
  auto proc = std::make_shared<AudioObjects::IOProc>();
  // Proc ids come from their own counter, separate from the object ids used for taps and
  // aggregates.
  proc->id = objects_->nextProcID++;
  proc->device = device;
  proc->queue = &queue;
  proc->block = std::move(block);
  out = proc->id;
  objects_->procs[out] = proc;
  objects_->logEvent({{"op", "createIOProcID"}, {"id", out}, {"device", device}});
  return 0;
}

OSStatus SimAudioHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
  std::shared_ptr<AudioObjects::IOProc> proc;
  {
    std::lock_guard lock(objects_->mutex);
    auto it = objects_->procs.find(id);
    if (it == objects_->procs.end() || it->second->device != device) return kAudioHardwareBadObjectError;
    proc = it->second;
    objects_->procs.erase(it);
    objects_->logEvent({{"op", "destroyIOProcID"}, {"id", id}});
  }
  proc->stop();
  return 0;
}

OSStatus SimAudioHardware::deviceStart(AudioObjectID device, AudioDeviceIOProcID id) {
  std::lock_guard lock(objects_->mutex);
  OSStatus status;
  if (objects_->takeFailure("deviceStart", status)) {
    objects_->logEvent({{"op", "deviceStart"}, {"status", status}});
    return status;
  }
  auto it = objects_->procs.find(id);
  // The proc must have been created on this same device; otherwise a bad-object error is returned.
  if (it == objects_->procs.end() || it->second->device != device) return kAudioHardwareBadObjectError;
  it->second->started = true;
  {
    // The gate has its own mutex; here it is taken while the objects' mutex is still held.
    std::lock_guard gate(it->second->gate->mutex);
    it->second->gate->running = true;
  }
  objects_->logEvent({{"op", "deviceStart"}, {"device", device}, {"proc", id}});
  return 0;
}

// No queued failure applies to stopping. The proc stays registered and can be started again.
OSStatus SimAudioHardware::deviceStop(AudioObjectID device, AudioDeviceIOProcID id) {
  std::shared_ptr<AudioObjects::IOProc> proc;
  {
    std::lock_guard lock(objects_->mutex);
    auto it = objects_->procs.find(id);
    if (it == objects_->procs.end() || it->second->device != device) return kAudioHardwareBadObjectError;
    proc = it->second;
    proc->started = false;
    objects_->logEvent({{"op", "deviceStop"}, {"device", device}, {"proc", id}});
  }
  // stop() runs after the objects' mutex is released.
  proc->stop();
  return 0;
}

}  // namespace orvik::sim
