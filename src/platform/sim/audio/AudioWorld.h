#pragma once
// The simulated audio hardware: devices with input streams and rates,
// default devices, process objects, process taps, aggregate devices, IO
// procedures that deliver real-time buffers (10 ms cycles) from chosen
// sources, property listeners, hot-plug, failures on demand, and a log of
// every object created and destroyed.
//
// One engine thread runs the IO cycles on absolute deadlines; each started
// IO procedure gets its buffers posted to its own queue. Every public call
// is safe from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioCaptureDevices.h"
#include "platform/AudioCapturePermission.h"
#include "platform/AudioHardware.h"
#include "platform/sim/Module.h"
#include "platform/sim/audio/AudioSource.h"

namespace orvik::sim {

struct SimAudioDevice {
  std::string uid;
  std::string name;
  std::vector<uint32_t> inputStreams;  // channels per input stream
  bool hasOutput = false;
  double sampleRate = 48000;
  nlohmann::json source = {{"kind", "silence"}};  // what its inputs hear
  bool connected = true;                          // listed by the capture framework
};

class AudioWorld final : public Module,
                         public platform::AudioHardware,
                         public platform::AudioCaptureDevices,
                         public platform::AudioCapturePermission {
 public:
  AudioWorld();
  ~AudioWorld() override;

  // Module.
  void provide(platform::Platform& platform) override;
  void load(const nlohmann::json& world) override;
  void loadDemo() override;
  std::optional<nlohmann::json> control(const nlohmann::json& command) override;

  // World building and hot-plug. Each change fires the listeners of the
  // properties it changes, on their queues.
  platform::AudioObjectID addDevice(const SimAudioDevice& device);
  bool removeDevice(const std::string& uid);
  bool setDefaultInput(const std::string& uid);  // "" = no default input
  bool setDefaultOutput(const std::string& uid);  // "" = no default output
  bool setDeviceRate(const std::string& uid, double rate);
  bool setDeviceSource(const std::string& uid, const nlohmann::json& source);
  platform::AudioObjectID addProcess(pid_t pid, bool runningInput);
  // What the machine plays, heard by every process tap.
  void setSystemSource(const nlohmann::json& source);
  // An input that delivers nothing ("tap" for the system audio; "*" for the
  // whole IO cycle, so that no callback runs at all).
  void setStalled(const std::string& target, bool stalled);
  // The next `times` calls of `operation` fail with `status` (times < 0:
  // always). Operations: createProcessTap, createAggregateDevice,
  // createIOProcID, deviceStart, setStreamUsage, getStreamUsage,
  // readProcessList, readDeviceUID. createProcessTap with status 0 yields id 0.
  void failNext(const std::string& operation, platform::OSStatus status, int times = 1);
  // Replaces the derived input-stream layout of the next aggregates.
  void overrideAggregateStreams(std::optional<std::vector<uint32_t>> channelsPerStream);
  void setPermission(std::optional<int> preflight, std::optional<int> answerAfterRequest);
  void setPeriodMs(int periodMs);

  // Observations.
  nlohmann::json lifecycleLog() const;
  void clearLifecycleLog();
  nlohmann::json aggregateDescriptions() const;  // of every aggregate created
  std::vector<platform::CATapDescription> tapDescriptions() const;
  int liveListenerCount() const;
  int callbacksDelivered() const;
  int permissionRequests() const;
  nlohmann::json snapshot() const;

  // AudioHardware.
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

  // AudioCaptureDevices.
  std::vector<platform::CaptureDevice> devices() override;
  std::optional<platform::CaptureDevice> defaultDevice() override;

  // AudioCapturePermission.
  std::optional<int> preflight(const std::string& service) override;
  bool request(const std::string& service, std::function<void(bool)> completion) override;

 private:
  struct Device;
  struct Tap;
  struct Aggregate;
  struct IOProc;
  struct Listener;
  struct Failure {
    platform::OSStatus status = 0;
    int times = 0;
  };

  void reset();
  void runEngine();
  void cycle();
  // Posts listener calls for (object, selector); caller holds mutex_.
  void notify(platform::AudioObjectID object, uint32_t selector);
  bool takeFailure(const std::string& operation, platform::OSStatus& status);
  void logEvent(nlohmann::json event);
  Device* deviceByUID(const std::string& uid);
  Device* deviceByID(platform::AudioObjectID id);
  platform::AudioObjectID nextID() { return nextObjectID_++; }
  void stopProc(IOProc& proc);

  mutable std::mutex mutex_;
  std::map<platform::AudioObjectID, std::unique_ptr<Device>> devices_;
  std::vector<platform::AudioObjectID> deviceOrder_;
  std::map<platform::AudioObjectID, std::pair<pid_t, bool>> processes_;
  std::map<platform::AudioObjectID, std::unique_ptr<Tap>> taps_;
  std::map<platform::AudioObjectID, std::unique_ptr<Aggregate>> aggregates_;
  std::map<platform::AudioDeviceIOProcID, std::shared_ptr<IOProc>> procs_;
  std::vector<Listener> listeners_;
  std::map<std::string, Failure> failures_;
  std::unique_ptr<AudioSource> systemSource_;
  nlohmann::json systemSourceDescription_;
  bool systemStalled_ = false;
  bool allStalled_ = false;
  std::optional<std::vector<uint32_t>> streamOverride_;
  platform::AudioObjectID defaultInput_ = 0;
  platform::AudioObjectID defaultOutput_ = 0;
  platform::AudioObjectID nextObjectID_ = 100;
  platform::AudioDeviceIOProcID nextProcID_ = 1;
  std::optional<int> preflight_ = 2;
  std::optional<int> answerAfterRequest_;
  int permissionRequests_ = 0;
  nlohmann::json log_ = nlohmann::json::array();
  nlohmann::json aggregateDescriptions_ = nlohmann::json::array();
  std::vector<platform::CATapDescription> tapDescriptions_;
  std::atomic<int> callbacks_{0};
  int periodMs_ = 10;

  bool engineStop_ = false;
  std::condition_variable engineWake_;
  std::thread engine_;
};

}  // namespace orvik::sim
