#pragma once
// The simulated audio hardware as one part of the desktop: devices with input
// streams and rates, default devices, process objects, process taps,
// aggregate devices, IO procedures that deliver real-time buffers (10 ms
// cycles) from chosen sources, property listeners, hot-plug, failures on
// demand, and a log of every object created and destroyed.
//
// The module builds and observes the world (world section "audio", control
// commands "audio.*"); three port services read it (SimAudioHardware,
// SimAudioCaptureDevices, SimAudioCapturePermission) and one engine thread
// runs the IO cycles (AudioEngine). Every public call is safe from any thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/audio/AudioEngine.h"
#include "platform/sim/audio/AudioObjects.h"
#include "platform/sim/audio/SimAudioCaptureDevices.h"
#include "platform/sim/audio/SimAudioCapturePermission.h"
#include "platform/sim/audio/SimAudioHardware.h"
#include "platform/sim/core/ControlCommands.h"
#include "platform/sim/core/Module.h"

namespace orvik::sim {

class AudioWorld final : public Module {
 public:
  AudioWorld();
  ~AudioWorld() override;

  // Module.
  void provide(platform::Platform& platform) override;
  void load(const nlohmann::json& world) override;
  void loadDemo() override;
  std::optional<nlohmann::json> control(const nlohmann::json& command) override;

  // The port services, for tests that use them without a platform.
  SimAudioHardware& hardware() { return *hardware_; }
  SimAudioCaptureDevices& captureDevices() { return *captureDevices_; }
  SimAudioCapturePermission& permission() { return *permission_; }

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

 private:
  ControlCommands commands();

  std::shared_ptr<AudioObjects> objects_;
  std::shared_ptr<SimAudioHardware> hardware_;
  std::shared_ptr<SimAudioCaptureDevices> captureDevices_;
  std::shared_ptr<SimAudioCapturePermission> permission_;
  // Last, so that it stops before anything it reads goes away.
  std::unique_ptr<AudioEngine> engine_;
  ControlCommands commands_{commands()};
};

}  // namespace orvik::sim
