#pragma once
// The simulated audio hardware's objects (devices, processes, taps,
// aggregates, IO procedures, listeners) and its failure and lifecycle
// records, all under one lock. The port services, the engine and the
// module that builds the world share one instance.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/AudioHardware.h"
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

struct AudioObjects {
  struct Device {
    platform::AudioObjectID id = 0;
    SimAudioDevice described;
    std::unique_ptr<AudioSource> source;
    bool stalled = false;
  };

  struct Tap {
    platform::AudioObjectID id = 0;
    platform::CATapDescription description;
  };

  struct Aggregate {
    struct Stream {
      std::string deviceUID;  // empty for the tap's stream
      uint32_t channels = 0;
    };
    platform::AudioObjectID id = 0;
    std::string uid;
    std::string masterUID;
    std::vector<Stream> streams;
    std::map<platform::AudioDeviceIOProcID, std::vector<uint32_t>> usage;
  };

  // The gate is held while a callback runs; stopping takes it, so a stop that
  // returns has waited out the callback in flight, and the generation check
  // turns away every callback posted before it.
  struct IOProc {
    struct Gate {
      std::mutex mutex;
      uint64_t generation = 0;
      bool running = false;
    };
    platform::AudioDeviceIOProcID id = 0;
    platform::AudioObjectID device = 0;
    support::Queue* queue = nullptr;
    platform::AudioDeviceIOBlock block;
    bool started = false;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    // Turns away every callback not yet run; waits out the one running.
    void stop();
  };

  struct Listener {
    platform::AudioObjectID object = 0;
    platform::AudioObjectPropertyAddress address;
    support::Queue* queue = nullptr;
    platform::AudioObjectPropertyListenerBlock block;
  };

  struct Failure {
    platform::OSStatus status = 0;
    int times = 0;
  };

  AudioObjects();

  // The helpers below expect the caller to hold `mutex`.
  Device* deviceByUID(const std::string& uid);
  Device* deviceByID(platform::AudioObjectID id);
  // Whether `operation` is to fail now (and with which status).
  bool takeFailure(const std::string& operation, platform::OSStatus& status);
  void logEvent(nlohmann::json event);
  // Posts listener calls for (object, selector).
  void notify(platform::AudioObjectID object, uint32_t selector);
  platform::AudioObjectID nextID() { return nextObjectID++; }

  mutable std::mutex mutex;
  std::map<platform::AudioObjectID, std::unique_ptr<Device>> devices;
  std::vector<platform::AudioObjectID> deviceOrder;
  std::map<platform::AudioObjectID, std::pair<pid_t, bool>> processes;  // pid, running input
  std::map<platform::AudioObjectID, std::unique_ptr<Tap>> taps;
  std::map<platform::AudioObjectID, std::unique_ptr<Aggregate>> aggregates;
  std::map<platform::AudioDeviceIOProcID, std::shared_ptr<IOProc>> procs;
  std::vector<Listener> listeners;
  std::map<std::string, Failure> failures;
  std::unique_ptr<AudioSource> systemSource;
  nlohmann::json systemSourceDescription;
  bool systemStalled = false;
  bool allStalled = false;
  std::optional<std::vector<uint32_t>> streamOverride;
  platform::AudioObjectID defaultInput = 0;
  platform::AudioObjectID defaultOutput = 0;
  platform::AudioObjectID nextObjectID = 100;
  platform::AudioDeviceIOProcID nextProcID = 1;
  std::optional<int> preflight = 2;
  std::optional<int> answerAfterRequest;
  int permissionRequests = 0;
  nlohmann::json log = nlohmann::json::array();
  nlohmann::json aggregateDescriptions = nlohmann::json::array();
  std::vector<platform::CATapDescription> tapDescriptions;
  std::atomic<int> callbacks{0};
  int periodMs = 10;
};

}  // namespace orvik::sim
