/*
 * Declares the simulated hardware port over a shared AudioObjects. Each call answers with an
 * OSStatus (0 on success), writes results through its out parameter, and reads or changes the
 * devices, processes, taps, aggregates, IO procs and listeners stored in that shared object.
 * Several calls can be made to fail on demand by operation name.
 */
#pragma once
// The simulated audio hardware's property and object calls: devices,
// processes, process taps, aggregate devices, IO procedures and property
// listeners, with failures on demand and every object created and destroyed
// recorded in the lifecycle log. Every call is safe from any thread.
#include <memory>

#include "platform/AudioHardware.h"
#include "platform/sim/audio/AudioObjects.h"

namespace orvik::sim {

class SimAudioHardware : public platform::AudioHardware {
 public:
  explicit SimAudioHardware(std::shared_ptr<AudioObjects> objects) : objects_(std::move(objects)) {}

  // Accepts only the system object, and only its default input and output selectors.
  platform::OSStatus getObjectID(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                                 platform::AudioObjectID&) override;
  platform::OSStatus getUInt32(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                               uint32_t&) override;
  platform::OSStatus getInt32(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&, int32_t&) override;
  platform::OSStatus getFloat64(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&, double&) override;
  platform::OSStatus getString(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                               std::string&) override;
  platform::OSStatus getObjectIDList(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                                     std::vector<platform::AudioObjectID>&) override;
  // Never fails. out is 0 when neither a device nor an aggregate has the uid, and an aggregate
  // wins a uid shared with a device.
  platform::OSStatus translateUIDToDevice(const std::string& uid, platform::AudioObjectID& out) override;
  platform::OSStatus getStreamConfiguration(platform::AudioObjectID, uint32_t scope, std::vector<uint32_t>&) override;
  // The proc must exist, and the flag count must equal the aggregate's input stream count. Usage
  // never set reads back as all streams on.
  platform::OSStatus setIOProcStreamUsage(platform::AudioObjectID,
                                          const platform::AudioHardwareIOProcStreamUsage&) override;
  platform::OSStatus getIOProcStreamUsage(platform::AudioObjectID, platform::AudioHardwareIOProcStreamUsage&) override;
  // Listeners attach to the system object, devices or aggregates. Each add is its own entry, and
  // each remove takes out one exact match.
  platform::OSStatus addPropertyListenerBlock(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                                              support::Queue&, platform::AudioObjectPropertyListenerBlock) override;
  platform::OSStatus removePropertyListenerBlock(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                                                 support::Queue&, platform::AudioObjectPropertyListenerBlock) override;
  platform::OSStatus createProcessTap(const platform::CATapDescription&, platform::AudioObjectID&) override;
  platform::OSStatus destroyProcessTap(platform::AudioObjectID) override;
  // Reads uid, master, subdevices and taps from the JSON. The master must be a known device, and
  // the uid must not be empty.
  platform::OSStatus createAggregateDevice(const nlohmann::json&, platform::AudioObjectID&) override;
  platform::OSStatus destroyAggregateDevice(platform::AudioObjectID) override;
  platform::OSStatus createIOProcIDWithBlock(platform::AudioDeviceIOProcID&, platform::AudioObjectID, support::Queue&,
                                             platform::AudioDeviceIOBlock) override;
  platform::OSStatus destroyIOProcID(platform::AudioObjectID, platform::AudioDeviceIOProcID) override;
  // Start and stop must name the device the proc was created on; a mismatch gives a bad-object
  // error.
  platform::OSStatus deviceStart(platform::AudioObjectID, platform::AudioDeviceIOProcID) override;
  platform::OSStatus deviceStop(platform::AudioObjectID, platform::AudioDeviceIOProcID) override;

 private:
  // Shared with the other audio port services, which read and write the same objects under the
  // same mutex.
  std::shared_ptr<AudioObjects> objects_;
};

}  // namespace orvik::sim
