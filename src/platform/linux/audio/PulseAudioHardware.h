#pragma once
// The audio hardware object model over the sound server:
// - devices are sinks (outputs, no input streams) and sources that are not
//   monitors (microphones, one input stream each), named by their server
//   names; ids stay with a name for the life of the process;
// - process objects are the processes of the server's clients
//   (application.process.id); one runs input while it records a microphone;
// - a process tap is the monitor of the aggregate's clock sink, named
//   explicitly (a monitor mixes every client: the server cannot leave this
//   process or its parent out of it);
// - an aggregate device is a set of recording streams, one per input stream
//   (the microphone's, then the tap's), all at the clock sink's rate; its IO
//   procedure gets one call per fragment a stream delivers, with that
//   stream's buffer filled and the others empty; when a device it records
//   changes rate mid-take, its streams end and its rate can no longer be
//   read (the recorder then makes a new one);
// - property listeners follow the server's subscription events; when the
//   connection to the server ends, kAudioHardwarePropertyServiceLost fires on
//   the system object.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/AudioHardware.h"
#include "platform/linux/audio/SoundServer.h"

namespace orvik::linux_audio {

class PulseAudioHardware final : public platform::AudioHardware {
 public:
  explicit PulseAudioHardware(std::shared_ptr<SoundServer> server);
  ~PulseAudioHardware() override;

  platform::OSStatus getObjectID(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                                 platform::AudioObjectID&) override;
  platform::OSStatus getUInt32(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                               uint32_t&) override;
  platform::OSStatus getInt32(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&, int32_t&) override;
  platform::OSStatus getFloat64(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                                double&) override;
  platform::OSStatus getString(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                               std::string&) override;
  platform::OSStatus getObjectIDList(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                                     std::vector<platform::AudioObjectID>&) override;
  platform::OSStatus translateUIDToDevice(const std::string& uid, platform::AudioObjectID& out) override;
  platform::OSStatus getStreamConfiguration(platform::AudioObjectID, uint32_t scope,
                                            std::vector<uint32_t>&) override;
  platform::OSStatus setIOProcStreamUsage(platform::AudioObjectID,
                                          const platform::AudioHardwareIOProcStreamUsage&) override;
  platform::OSStatus getIOProcStreamUsage(platform::AudioObjectID, platform::AudioHardwareIOProcStreamUsage&) override;
  platform::OSStatus addPropertyListenerBlock(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                                              support::Queue&, platform::AudioObjectPropertyListenerBlock) override;
  platform::OSStatus removePropertyListenerBlock(platform::AudioObjectID, const platform::AudioObjectPropertyAddress&,
                                                 support::Queue&, platform::AudioObjectPropertyListenerBlock) override;
  platform::OSStatus createProcessTap(const platform::CATapDescription&, platform::AudioObjectID&) override;
  platform::OSStatus destroyProcessTap(platform::AudioObjectID) override;
  platform::OSStatus createAggregateDevice(const nlohmann::json&, platform::AudioObjectID&) override;
  platform::OSStatus destroyAggregateDevice(platform::AudioObjectID) override;
  platform::OSStatus createIOProcIDWithBlock(platform::AudioDeviceIOProcID&, platform::AudioObjectID,
                                             support::Queue&, platform::AudioDeviceIOBlock) override;
  platform::OSStatus destroyIOProcID(platform::AudioObjectID, platform::AudioDeviceIOProcID) override;
  platform::OSStatus deviceStart(platform::AudioObjectID, platform::AudioDeviceIOProcID) override;
  platform::OSStatus deviceStop(platform::AudioObjectID, platform::AudioDeviceIOProcID) override;

 private:
  struct Aggregate;
  struct IOProc;
  struct Listener {
    platform::AudioObjectID object = 0;
    platform::AudioObjectPropertyAddress address;
    support::Queue* queue = nullptr;
    platform::AudioObjectPropertyListenerBlock block;
  };
  enum class Kind { Sink, Source };

  // What a device id names: an aggregate of ours, or a live sink or microphone.
  struct Device {
    const Aggregate* aggregate = nullptr;
    const SinkRecord* sink = nullptr;
    const SourceRecord* microphone = nullptr;
  };

  // All under the server's lock.
  // Connects first unless the id is an aggregate; exactly one field is set on success.
  platform::OSStatus deviceOf(platform::AudioObjectID object, Device& device);
  platform::AudioObjectID idFor(Kind kind, const std::string& name);
  // The live sink or microphone behind a device id.
  const SinkRecord* sinkOf(platform::AudioObjectID id) const;
  const SourceRecord* microphoneOf(platform::AudioObjectID id) const;
  platform::AudioObjectID processFor(pid_t pid);
  std::vector<pid_t> processes() const;
  void notify(platform::AudioObjectID object, uint32_t selector);
  void serverChanged(const ServerChanges& changes);
  // Ends the procedure's streams (under the lock); the caller then closes
  // its gate, outside the lock.
  void endStreams(IOProc& proc);
  static void closeGate(IOProc& proc);

  std::shared_ptr<SoundServer> server_;
  std::map<std::pair<Kind, std::string>, platform::AudioObjectID> deviceIDs_;
  std::map<platform::AudioObjectID, std::pair<Kind, std::string>> deviceNames_;
  std::map<pid_t, platform::AudioObjectID> processIDs_;
  std::map<platform::AudioObjectID, platform::CATapDescription> taps_;
  std::map<platform::AudioObjectID, std::unique_ptr<Aggregate>> aggregates_;
  std::map<platform::AudioDeviceIOProcID, std::shared_ptr<IOProc>> procs_;
  std::vector<Listener> listeners_;
  platform::AudioObjectID nextObjectID_ = 100;
  platform::AudioDeviceIOProcID nextProcID_ = 1;
};

}  // namespace orvik::linux_audio
