#pragma once
// The audio hardware object model: a system object, devices with input
// streams and nominal sample rates, process objects (one per process that
// uses audio), process taps, aggregate devices that join devices and taps,
// IO procedures that deliver input buffers, and property listeners.
//
// Calls mirror the hardware abstraction layer they stand for: every call
// returns an OSStatus (0 = success) and never throws. Objects are named by
// 32-bit ids; 0 is "no object", 1 is the system object.
//
// A backend may leave this service out: "record" and "mic-holder" then
// fail with exit status 1.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::support {
class Queue;
}

namespace orvik::platform {

using OSStatus = int32_t;
using AudioObjectID = uint32_t;

constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(fourCharCode("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourCharCode("who?"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourCharCode("!obj"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourCharCode("nope"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = OSStatus(fourCharCode("!dev"));

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr uint32_t kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr uint32_t kAudioObjectPropertyScopeInput = fourCharCode("inpt");
inline constexpr uint32_t kAudioObjectPropertyScopeOutput = fourCharCode("outp");
inline constexpr uint32_t kAudioObjectPropertyElementMain = 0;

inline constexpr uint32_t kAudioHardwarePropertyDevices = fourCharCode("dev#");
inline constexpr uint32_t kAudioHardwarePropertyDefaultInputDevice = fourCharCode("dIn ");
inline constexpr uint32_t kAudioHardwarePropertyDefaultOutputDevice = fourCharCode("dOut");
inline constexpr uint32_t kAudioHardwarePropertyTranslateUIDToDevice = fourCharCode("uidd");
inline constexpr uint32_t kAudioHardwarePropertyProcessObjectList = fourCharCode("prs#");
inline constexpr uint32_t kAudioDevicePropertyDeviceUID = fourCharCode("uid ");
inline constexpr uint32_t kAudioDevicePropertyStreamConfiguration = fourCharCode("slay");
inline constexpr uint32_t kAudioDevicePropertyNominalSampleRate = fourCharCode("nsrt");
inline constexpr uint32_t kAudioDevicePropertyIOProcStreamUsage = fourCharCode("suse");
inline constexpr uint32_t kAudioProcessPropertyPID = fourCharCode("ppid");
inline constexpr uint32_t kAudioProcessPropertyIsRunningInput = fourCharCode("piri");
// Notification only, on the system object: this process lost the audio
// service (a sound server that went away); every object it handed out is gone.
inline constexpr uint32_t kAudioHardwarePropertyServiceLost = fourCharCode("lost");

struct AudioObjectPropertyAddress {
  uint32_t selector = 0;
  uint32_t scope = kAudioObjectPropertyScopeGlobal;
  uint32_t element = kAudioObjectPropertyElementMain;
  bool operator==(const AudioObjectPropertyAddress&) const = default;
};

// One buffer of an IO procedure's input: interleaved 32-bit float samples.
// `data` may be null (a stream that delivered nothing this cycle).
struct AudioBuffer {
  uint32_t numberChannels = 0;
  uint32_t dataByteSize = 0;
  const void* data = nullptr;
};
struct AudioBufferList {
  std::vector<AudioBuffer> buffers;
};

// Opaque IO procedure handle; 0 is none.
using AudioDeviceIOProcID = uint64_t;

// Which input streams of a device an IO procedure receives: one flag per
// stream, in stream order.
struct AudioHardwareIOProcStreamUsage {
  AudioDeviceIOProcID ioProc = 0;
  std::vector<uint32_t> streamIsOn;
};

enum class TapMuteBehavior : int { Unmuted = 0, Muted = 1, MutedWhenTapped = 2 };

// A stereo tap of everything the machine plays except the listed process
// objects.
struct CATapDescription {
  std::vector<AudioObjectID> excludedProcesses;
  std::string uuid;  // upper-case UUID text; names the tap inside an aggregate description
  bool isPrivate = true;
  TapMuteBehavior muteBehavior = TapMuteBehavior::Unmuted;
  bool stereoGlobal = true;
};

// Called with the changed addresses. Identity (the shared pointer) matters:
// removal must pass the block that was added.
using AudioObjectPropertyListenerBlock =
    std::shared_ptr<const std::function<void(const std::vector<AudioObjectPropertyAddress>&)>>;

// Called once per IO cycle with the device's input buffers. The buffers are
// valid only during the call.
using AudioDeviceIOBlock = std::function<void(const AudioBufferList& input)>;

class AudioHardware {
 public:
  virtual ~AudioHardware() = default;

  // Property reads. Each fails with kAudioHardwareBadObjectError for an
  // unknown object and kAudioHardwareUnknownPropertyError for a property the
  // object does not have; `out` is untouched on failure.
  virtual OSStatus getObjectID(AudioObjectID object, const AudioObjectPropertyAddress& address,
                               AudioObjectID& out) = 0;
  // Typed reads of one property, as getObjectID.
  virtual OSStatus getUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             uint32_t& out) = 0;
  virtual OSStatus getInt32(AudioObjectID object, const AudioObjectPropertyAddress& address,
                            int32_t& out) = 0;
  virtual OSStatus getFloat64(AudioObjectID object, const AudioObjectPropertyAddress& address,
                              double& out) = 0;
  virtual OSStatus getString(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             std::string& out) = 0;
  // Object lists (devices, process objects). The byte size of the property
  // is 4 × the list length; a list shorter than one entry reads empty.
  virtual OSStatus getObjectIDList(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                   std::vector<AudioObjectID>& out) = 0;
  // kAudioHardwarePropertyTranslateUIDToDevice with the UID as qualifier:
  // succeeds with 0 when no device has this UID.
  virtual OSStatus translateUIDToDevice(const std::string& uid, AudioObjectID& out) = 0;
  // kAudioDevicePropertyStreamConfiguration for a scope: the channel count of
  // each stream, in stream order.
  virtual OSStatus getStreamConfiguration(AudioObjectID device, uint32_t scope,
                                          std::vector<uint32_t>& channelsPerStream) = 0;
  // kAudioDevicePropertyIOProcStreamUsage (scope input). The set takes the
  // record whose `ioProc` names the procedure; the get fills `streamIsOn`
  // for `usage.ioProc`.
  virtual OSStatus setIOProcStreamUsage(AudioObjectID device, const AudioHardwareIOProcStreamUsage& usage) = 0;
  // See setIOProcStreamUsage.
  virtual OSStatus getIOProcStreamUsage(AudioObjectID device, AudioHardwareIOProcStreamUsage& usage) = 0;

  // Listeners run on `queue` (asynchronously, after the change) until
  // removed. Removing a block that was not added fails.
  virtual OSStatus addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            support::Queue& queue, AudioObjectPropertyListenerBlock block) = 0;
  // Removes a listener added with the same object, address, queue and block.
  virtual OSStatus removePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                               support::Queue& queue, AudioObjectPropertyListenerBlock block) = 0;

  // A process tap; `out` may be 0 even on success (callers treat that as a
  // failure). Destroying an unknown tap fails with kAudioHardwareBadObjectError.
  virtual OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& out) = 0;
  // Destroys a tap this process created; its aggregate devices lose its stream.
  virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;

  // An aggregate device from its description dictionary ("name", "uid",
  // "master", "private", "stacked", "tapautostart", "subdevices", "taps").
  // Its input streams are the sub-devices' input streams in list order, then
  // one stream per tap.
  virtual OSStatus createAggregateDevice(const nlohmann::json& description, AudioObjectID& out) = 0;
  // Destroys a device this process created; kAudioHardwareBadObjectError otherwise.
  virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;

  // An IO procedure whose block runs on `queue`, once per IO cycle while the
  // device is started with it. After deviceStop or destroyIOProcID returns,
  // no call of the block is running or will start.
  virtual OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& out, AudioObjectID device, support::Queue& queue,
                                           AudioDeviceIOBlock block) = 0;
  // Removes the procedure (stopping it first when it runs).
  virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
  // Starts IO cycles of `proc` on the device; fails for an unknown device or procedure.
  virtual OSStatus deviceStart(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
  // Stops them; returns after the last running call of the block.
  virtual OSStatus deviceStop(AudioObjectID device, AudioDeviceIOProcID proc) = 0;
};

}  // namespace orvik::platform
