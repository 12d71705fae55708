/*
 * Presents the sound server's sinks, non-monitor sources, client processes, taps and aggregates as
 * numbered audio objects, answering property queries from the server's current state. Every public
 * method takes the server's lock first, and the private helpers assume it is held. An aggregate is
 * only a layout; deviceStart turns it into one RecordStream per enabled stream, and each fragment
 * a stream delivers is posted to the procedure's queue, where the block runs under that
 * procedure's gate. Stopping ends the streams under the server lock, then closes the gate after
 * releasing it, so a stop that returns has waited out any block call in flight. Server events
 * arrive through serverChanged, which posts listener blocks and, when a recorded device changes
 * rate, ends the affected aggregate's running streams.
 */
#include "platform/linux/audio/PulseAudioHardware.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/linux/audio/RecordStream.h"
#include "support/Queue.h"

namespace orvik::linux_audio {

using namespace orvik::platform;

// Streams are kept in input order: subdevice microphones first, then one monitor stream per
// matched tap. The rate is copied from the master sink at creation and changes afterwards only in
// serverChanged.
struct PulseAudioHardware::Aggregate {
  // One recording stream; a tap stream records the master sink's monitor source and always has 2
  // channels.
  struct Stream {
    std::string source;  // server name of the source it records
    uint32_t channels = 0;
    bool tap = false;
  };
  std::string uid;
  std::string masterSink;
  uint32_t rate = 0;
  // A device it records changed its rate: the server does not convert for
  // streams that were already running, so they are ended and the aggregate
  // has no rate until it is made again.
  bool rateLost = false;
  std::vector<Stream> streams;
  // Keyed by procedure id and parallel to streams (setIOProcStreamUsage checks the length); a
  // procedure with no entry uses every stream.
  std::map<AudioDeviceIOProcID, std::vector<uint32_t>> usage;
};

// The gate is held while a call of the block runs; closing it takes it, so
// a stop that returns has waited out the call in flight, and the generation
// turns away every call posted before the stop.
struct PulseAudioHardware::IOProc {
  // Held through a shared_ptr so that closures already posted to a queue still hold it after the
  // IOProc is erased.
  struct Gate {
    std::mutex mutex;
    // Delivery reads this when a fragment arrives, and closeGate increments it; for example, a
    // closure posted at 3 sees 4 after a stop and returns without calling the block.
    std::atomic<uint64_t> generation{0};
    // Guarded by mutex; deviceStart sets it, and closeGate or a failed start clears it.
    bool running = false;
  };
  AudioObjectID device = 0;
  support::Queue* queue = nullptr;
  // Shared with every posted closure, so the block outlives the IOProc for as long as calls are
  // queued.
  std::shared_ptr<const AudioDeviceIOBlock> block;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // Non-empty means the procedure is started; deviceStart returns early while it holds streams.
  std::vector<std::unique_ptr<RecordStream>> streams;
};

namespace {
// Every failure of ensureConnected is reported with this one status.
OSStatus notConnected() { return kAudioHardwareUnspecifiedError; }
// Longer than an idle sink's block; a source that is silent for good does
// not hold the start up beyond it (the recorder reports it).
constexpr int kFirstFragmentTimeoutMs = 2500;
}  // namespace

PulseAudioHardware::PulseAudioHardware(std::shared_ptr<SoundServer> server) : server_(std::move(server)) {
  SoundServer::Lock hold(*server_);
  // Set under the server's lock, like every later use of the maps the observer reads.
  server_->setObserver([this](const ServerChanges& changes) { serverChanged(changes); });
}

// The observer is cleared first, so serverChanged cannot run against maps that are being torn
// down. The shared_ptrs collected in procs keep each IOProc alive until its gate is closed after
// the lock is released, in the same order as deviceStop.
PulseAudioHardware::~PulseAudioHardware() {
  std::vector<std::shared_ptr<IOProc>> procs;
  {
    SoundServer::Lock hold(*server_);
    server_->setObserver(nullptr);
    for (auto& [id, proc] : procs_) {
      endStreams(*proc);
      procs.push_back(proc);
    }
    procs_.clear();
  }
  for (auto& proc : procs) closeGate(*proc);
}

// ------------------------------------------------------------ object ids

AudioObjectID PulseAudioHardware::idFor(Kind kind, const std::string& name) {
  // Ids are keyed by kind and name, so a sink and a source with the same name get different ids.
  // No entry is ever removed, so a device that disappears and returns keeps its earlier id.
  auto key = std::make_pair(kind, name);
  auto found = deviceIDs_.find(key);
  if (found != deviceIDs_.end()) return found->second;
  AudioObjectID id = nextObjectID_++;
  deviceIDs_[key] = id;
  deviceNames_[id] = key;
  return id;
}

const SinkRecord* PulseAudioHardware::sinkOf(AudioObjectID id) const {
  auto found = deviceNames_.find(id);
  // Null when the id was never issued, names a source, or names a sink that is no longer in the
  // server's state.
  if (found == deviceNames_.end() || found->second.first != Kind::Sink) return nullptr;
  return server_->state().sink(found->second.second);
}

const SourceRecord* PulseAudioHardware::microphoneOf(AudioObjectID id) const {
  auto found = deviceNames_.find(id);
  if (found == deviceNames_.end() || found->second.first != Kind::Source) return nullptr;
  const SourceRecord* source = server_->state().source(found->second.second);
  // A monitor is refused even when its id was issued as a Source.
  return source && !source->monitor ? source : nullptr;
}

// Shares nextObjectID_ with devices, taps and aggregates, so ids never collide across kinds. A pid
// that is reused later maps to the id it had before.
AudioObjectID PulseAudioHardware::processFor(pid_t pid) {
  auto found = processIDs_.find(pid);
  if (found != processIDs_.end()) return found->second;
  AudioObjectID id = nextObjectID_++;
  processIDs_[pid] = id;
  return id;
}

std::vector<pid_t> PulseAudioHardware::processes() const {
  const auto& state = server_->state();
  std::vector<pid_t> pids;
  auto add = [&](pid_t pid) {
    // Pids of zero or below are skipped; the linear check keeps the first occurrence, so clients
    // come before pids found only through source outputs.
    if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  };
  for (const auto& [index, pid] : state.clients) add(pid);
  for (const auto& [index, output] : state.sourceOutputs) add(state.pidOf(output));
  return pids;
}

// ------------------------------------------------------------ properties

OSStatus PulseAudioHardware::getObjectID(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         AudioObjectID& out) {
  SoundServer::Lock hold(*server_);
  // Only the system object has default devices.
  if (object != kAudioObjectSystemObject) return kAudioHardwareBadObjectError;
  if (!server_->ensureConnected()) return notConnected();
  const auto& state = server_->state();
  if (address.selector == kAudioHardwarePropertyDefaultOutputDevice) {
    // The default sink's name can refer to a sink that has gone away; the answer is then 0, with
    // success status.
    out = state.sink(state.defaultSink) ? idFor(Kind::Sink, state.defaultSink) : 0;
    return 0;
  }
  if (address.selector == kAudioHardwarePropertyDefaultInputDevice) {
    // A monitor as the default source is what the sink plays, not a
    // microphone: no default input then.
    out = state.defaultMicrophone() ? idFor(Kind::Source, state.defaultSource) : 0;
    return 0;
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus PulseAudioHardware::getUInt32(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                       uint32_t& out) {
  SoundServer::Lock hold(*server_);
  if (!server_->ensureConnected()) return notConnected();
  // processIDs_ is keyed by pid, so finding an object id takes a linear scan of its values.
  auto process = std::find_if(processIDs_.begin(), processIDs_.end(),
                              [&](const auto& entry) { return entry.second == object; });
  if (process == processIDs_.end()) return kAudioHardwareBadObjectError;
  if (address.selector != kAudioProcessPropertyIsRunningInput) return kAudioHardwareUnknownPropertyError;
  const auto& state = server_->state();
  out = 0;
  for (const auto& [index, output] : state.sourceOutputs) {
    auto source = state.sources.find(output.source);
    // Only recording from a non-monitor source counts, so a process recording a sink monitor (as a
    // tap stream does) is not running input. The loop does not stop at the first match, but the
    // result is the same.
    if (source != state.sources.end() && !source->second.monitor && state.pidOf(output) == process->first) out = 1;
  }
  return 0;
}

// Unlike getUInt32, this does not connect first: the pid comes from the local map alone.
OSStatus PulseAudioHardware::getInt32(AudioObjectID object, const AudioObjectPropertyAddress& address, int32_t& out) {
  SoundServer::Lock hold(*server_);
  auto process = std::find_if(processIDs_.begin(), processIDs_.end(),
                              [&](const auto& entry) { return entry.second == object; });
  if (process == processIDs_.end()) return kAudioHardwareBadObjectError;
  if (address.selector != kAudioProcessPropertyPID) return kAudioHardwareUnknownPropertyError;
  out = process->first;
  return 0;
}

OSStatus PulseAudioHardware::deviceOf(AudioObjectID object, Device& device) {
  // Aggregates are local objects, so they are answered without needing a connection.
  if (auto aggregate = aggregates_.find(object); aggregate != aggregates_.end()) {
    device.aggregate = aggregate->second.get();
    return 0;
  }
  if (!server_->ensureConnected()) return notConnected();
  device.sink = sinkOf(object);
  // Sink is tried first; since each id is issued for a single kind, at most one lookup can
  // succeed.
  device.microphone = device.sink ? nullptr : microphoneOf(object);
  return device.sink || device.microphone ? 0 : kAudioHardwareBadObjectError;
}

OSStatus PulseAudioHardware::getFloat64(AudioObjectID object, const AudioObjectPropertyAddress& address, double& out) {
  SoundServer::Lock hold(*server_);
  if (address.selector != kAudioDevicePropertyNominalSampleRate) return kAudioHardwareUnknownPropertyError;
  Device device;
  if (OSStatus status = deviceOf(object, device)) return status;
  // A rate-lost aggregate reports a bad device instead of a rate that its streams no longer match.
  if (device.aggregate && device.aggregate->rateLost) return kAudioHardwareBadDeviceError;
  out = device.aggregate ? device.aggregate->rate : device.sink ? device.sink->rate : device.microphone->rate;
  return 0;
}

OSStatus PulseAudioHardware::getString(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                       std::string& out) {
  SoundServer::Lock hold(*server_);
  if (address.selector != kAudioDevicePropertyDeviceUID) return kAudioHardwareUnknownPropertyError;
  Device device;
  if (OSStatus status = deviceOf(object, device)) return status;
  // Sinks and microphones use their server names, which translateUIDToDevice maps back to the same
  // ids.
  out = device.aggregate ? device.aggregate->uid : device.sink ? device.sink->name : device.microphone->name;
  return 0;
}

OSStatus PulseAudioHardware::getObjectIDList(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                             std::vector<AudioObjectID>& out) {
  SoundServer::Lock hold(*server_);
  if (object != kAudioObjectSystemObject) return kAudioHardwareBadObjectError;
  if (!server_->ensureConnected()) return notConnected();
  const auto& state = server_->state();
  if (address.selector == kAudioHardwarePropertyDevices) {
    out.clear();
    for (const auto& [index, sink] : state.sinks) out.push_back(idFor(Kind::Sink, sink.name));
    for (const auto& [index, source] : state.sources) {
      if (!source.monitor) out.push_back(idFor(Kind::Source, source.name));
    }
    return 0;
  }
  if (address.selector == kAudioHardwarePropertyProcessObjectList) {
    out.clear();
    for (pid_t pid : processes()) out.push_back(processFor(pid));
    return 0;
  }
  return kAudioHardwareUnknownPropertyError;
}

OSStatus PulseAudioHardware::translateUIDToDevice(const std::string& uid, AudioObjectID& out) {
  SoundServer::Lock hold(*server_);
  out = 0;
  // Aggregates are searched before the server, so an aggregate whose uid equals a device name
  // takes precedence over that device.
  for (const auto& [id, aggregate] : aggregates_) {
    if (aggregate->uid == uid) {
      out = id;
      return 0;
    }
  }
  if (!server_->ensureConnected()) return notConnected();
  const auto& state = server_->state();
  if (state.sink(uid)) {
    out = idFor(Kind::Sink, uid);
  } else if (const SourceRecord* source = state.source(uid); source && !source->monitor) {
    out = idFor(Kind::Source, uid);
  }
  // An unknown uid is not an error: the status is 0 and out stays 0.
  return 0;
}

OSStatus PulseAudioHardware::getStreamConfiguration(AudioObjectID object, uint32_t scope, std::vector<uint32_t>& out) {
  SoundServer::Lock hold(*server_);
  Device device;
  if (OSStatus status = deviceOf(object, device)) return status;
  out.clear();
  if (device.aggregate) {
    // Aggregates have input streams only, one entry per stream; for example, a mono microphone
    // plus a tap gives [1, 2].
    if (scope == kAudioObjectPropertyScopeInput) {
      for (const auto& stream : device.aggregate->streams) out.push_back(stream.channels);
    }
  } else if (device.sink) {
    if (scope == kAudioObjectPropertyScopeOutput) out.push_back(device.sink->channels);
  } else if (scope == kAudioObjectPropertyScopeInput) {
    out.push_back(device.microphone->channels);
  }
  return 0;
}

OSStatus PulseAudioHardware::setIOProcStreamUsage(AudioObjectID device, const AudioHardwareIOProcStreamUsage& usage) {
  SoundServer::Lock hold(*server_);
  auto aggregate = aggregates_.find(device);
  if (aggregate == aggregates_.end()) return kAudioHardwareBadObjectError;
  auto proc = procs_.find(usage.ioProc);
  // The procedure must belong to this aggregate, and there must be one flag per stream; with two
  // streams, a three-entry vector is refused.
  if (proc == procs_.end() || proc->second->device != device ||
      usage.streamIsOn.size() != aggregate->second->streams.size()) {
    return kAudioHardwareIllegalOperationError;
  }
  aggregate->second->usage[usage.ioProc] = usage.streamIsOn;
  return 0;
}

OSStatus PulseAudioHardware::getIOProcStreamUsage(AudioObjectID device, AudioHardwareIOProcStreamUsage& usage) {
  SoundServer::Lock hold(*server_);
  auto aggregate = aggregates_.find(device);
  if (aggregate == aggregates_.end()) return kAudioHardwareBadObjectError;
  if (!procs_.count(usage.ioProc)) return kAudioHardwareIllegalOperationError;
  auto found = aggregate->second->usage.find(usage.ioProc);
  usage.streamIsOn = found != aggregate->second->usage.end()
                         ? found->second
                         : std::vector<uint32_t>(aggregate->second->streams.size(), 1);
  return 0;
}

// ------------------------------------------------------------- listeners

OSStatus PulseAudioHardware::addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                      support::Queue& queue, AudioObjectPropertyListenerBlock block) {
  SoundServer::Lock hold(*server_);
  if (!block) return kAudioHardwareIllegalOperationError;
  // Process and tap ids cannot take listeners; only the system object, issued device ids and
  // aggregates can.
  bool known = object == kAudioObjectSystemObject || deviceNames_.count(object) || aggregates_.count(object);
  if (!known) return kAudioHardwareBadObjectError;
  listeners_.push_back(Listener{object, address, &queue, std::move(block)});
  return 0;
}

OSStatus PulseAudioHardware::removePropertyListenerBlock(AudioObjectID object,
                                                         const AudioObjectPropertyAddress& address,
                                                         support::Queue& queue,
                                                         AudioObjectPropertyListenerBlock block) {
  SoundServer::Lock hold(*server_);
  auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& listener) {
    return listener.object == object && listener.address == address && listener.queue == &queue &&
           listener.block == block;
  });
  // Only the first matching registration is removed, so one that was added twice needs two
  // removals.
  if (found == listeners_.end()) return kAudioHardwareIllegalOperationError;
  listeners_.erase(found);
  return 0;
}

void PulseAudioHardware::notify(AudioObjectID object, uint32_t selector) {
  for (const auto& listener : listeners_) {
    if (listener.object != object || listener.address.selector != selector) continue;
    // Block and address are copied into the closure because listeners_ can change before the queue
    // runs it.
    auto block = listener.block;
    auto address = listener.address;
    listener.queue->async([block, address] { (*block)({address}); });
  }
}

void PulseAudioHardware::serverChanged(const ServerChanges& changes) {
  if (changes.devices) notify(kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
  if (changes.defaultInput) notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice);
  if (changes.defaultOutput) notify(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  if (changes.processes) notify(kAudioObjectSystemObject, kAudioHardwarePropertyProcessObjectList);
  for (const auto& name : changes.rateChanged) {
    for (Kind kind : {Kind::Sink, Kind::Source}) {
      auto found = deviceIDs_.find({kind, name});
      if (found != deviceIDs_.end()) notify(found->second, kAudioDevicePropertyNominalSampleRate);
    }
    // A running record stream keeps converting from the rate its device had
    // when it started (a 440 Hz tone comes out at 479 Hz after 48 kHz ->
    // 44.1 kHz): rather than record that, a running aggregate ends its
    // streams and stops answering for its rate, so the recorder makes a new one.
    for (auto& [id, aggregate] : aggregates_) {
      // Tap streams record the master's monitor source by name, so they match through
      // stream.source.
      bool recorded = name == aggregate->masterSink ||
                      std::any_of(aggregate->streams.begin(), aggregate->streams.end(),
                                  [&](const auto& stream) { return stream.source == name; });
      // An aggregate that has already lost its rate is not ended or notified a second time.
      if (!recorded || aggregate->rateLost) continue;
      AudioObjectID device = id;
      // Running means some procedure of this aggregate currently holds open streams.
      bool running = std::any_of(procs_.begin(), procs_.end(), [device](const auto& entry) {
        return entry.second->device == device && !entry.second->streams.empty();
      });
      if (running) {
        aggregate->rateLost = true;
        for (auto& [procID, proc] : procs_) {
          if (proc->device == id) endStreams(*proc);
        }
      } else if (const SinkRecord* master = server_->state().sink(aggregate->masterSink)) {
        // Streams opened from now on are converted right: it follows the clock.
        aggregate->rate = master->rate;
      }
      // Listeners are notified either way: the rate either changed or can no longer be read.
      notify(id, kAudioDevicePropertyNominalSampleRate);
    }
  }
  if (changes.lost) notify(kAudioObjectSystemObject, kAudioHardwarePropertyServiceLost);
}

// ------------------------------------------------------- taps, aggregates

OSStatus PulseAudioHardware::createProcessTap(const CATapDescription& description, AudioObjectID& out) {
  // Only the description's uuid is used later, when an aggregate description names the tap.
  SoundServer::Lock hold(*server_);
  out = 0;
  if (!server_->ensureConnected()) return notConnected();
  out = nextObjectID_++;
  taps_[out] = description;
  return 0;
}

OSStatus PulseAudioHardware::destroyProcessTap(AudioObjectID tap) {
  SoundServer::Lock hold(*server_);
  // Aggregates already built from this tap keep their monitor stream.
  return taps_.erase(tap) ? 0 : kAudioHardwareBadObjectError;
}

OSStatus PulseAudioHardware::createAggregateDevice(const nlohmann::json& description, AudioObjectID& out) {
  SoundServer::Lock hold(*server_);
  out = 0;
  if (!server_->ensureConnected()) return notConnected();
  const auto& state = server_->state();
  auto aggregate = std::make_unique<Aggregate>();
  aggregate->uid = description.value("uid", "");
  aggregate->masterSink = description.value("master", "");
  const SinkRecord* master = state.sink(aggregate->masterSink);
  // A missing uid or master reads as empty and is refused here, as is a master sink without a
  // monitor source.
  if (aggregate->uid.empty() || !master || master->monitorSource.empty()) return kAudioHardwareBadDeviceError;
  aggregate->rate = master->rate;
  for (const auto& sub : description.value("subdevices", nlohmann::json::array())) {
    const SourceRecord* source = state.source(sub.value("uid", ""));
    // Unknown subdevices and monitors are skipped silently, so the aggregate can end up with fewer
    // streams than the description lists.
    if (source && !source->monitor) aggregate->streams.push_back({source->name, source->channels, false});
  }
  for (const auto& entry : description.value("taps", nlohmann::json::array())) {
    auto uuid = entry.value("uid", "");
    bool found = std::any_of(taps_.begin(), taps_.end(), [&](const auto& tap) { return tap.second.uuid == uuid; });
    // Each taps entry whose uid matches any stored tap adds one 2-channel stream of the master's
    // monitor.
    if (found) aggregate->streams.push_back({master->monitorSource, 2, true});
  }
  // An id is drawn only after validation passes, so failed attempts consume no ids.
  out = nextObjectID_++;
  aggregates_[out] = std::move(aggregate);
  return 0;
}

OSStatus PulseAudioHardware::destroyAggregateDevice(AudioObjectID device) {
  std::vector<std::shared_ptr<IOProc>> orphans;
  {
    SoundServer::Lock hold(*server_);
    // The aggregate is gone before its procedures are erased, so later calls using these procedure
    // ids fail.
    if (!aggregates_.erase(device)) return kAudioHardwareBadObjectError;
    for (auto it = procs_.begin(); it != procs_.end();) {
      if (it->second->device == device) {
        endStreams(*it->second);
        orphans.push_back(it->second);
        it = procs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& proc : orphans) closeGate(*proc);
  return 0;
}

// ------------------------------------------------------ IO procedures

OSStatus PulseAudioHardware::createIOProcIDWithBlock(AudioDeviceIOProcID& out, AudioObjectID device,
                                                     support::Queue& queue, AudioDeviceIOBlock block) {
  // Procedure ids come from their own counter, separate from object ids.
  SoundServer::Lock hold(*server_);
  out = 0;
  if (!aggregates_.count(device)) return kAudioHardwareBadObjectError;
  auto proc = std::make_shared<IOProc>();
  proc->device = device;
  proc->queue = &queue;
  proc->block = std::make_shared<const AudioDeviceIOBlock>(std::move(block));
  out = nextProcID_++;
  procs_[out] = std::move(proc);
  return 0;
}

// Dropping the RecordStream objects is also what marks the procedure as stopped for deviceStart
// and serverChanged.
void PulseAudioHardware::endStreams(IOProc& proc) { proc.streams.clear(); }

void PulseAudioHardware::closeGate(IOProc& proc) {
  // Taking the mutex waits for a block call in flight to finish; the generation bump then turns
  // away closures that are already queued.
  std::lock_guard gate(proc.gate->mutex);
  proc.gate->running = false;
  proc.gate->generation.fetch_add(1);
}

OSStatus PulseAudioHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
  std::shared_ptr<IOProc> proc;
  {
    SoundServer::Lock hold(*server_);
    auto found = procs_.find(id);
    if (found == procs_.end() || found->second->device != device) return kAudioHardwareBadObjectError;
    proc = found->second;
    endStreams(*proc);
    procs_.erase(found);
  }
  closeGate(*proc);
  return 0;
}

OSStatus PulseAudioHardware::deviceStart(AudioObjectID device, AudioDeviceIOProcID id) {
  SoundServer::Lock hold(*server_);
  auto found = procs_.find(id);
  auto aggregate = aggregates_.find(device);
  if (found == procs_.end() || aggregate == aggregates_.end() || found->second->device != device) {
    return kAudioHardwareBadObjectError;
  }
  if (!server_->ensureConnected()) return notConnected();
  IOProc& proc = *found->second;
  // Starting again while streams are open changes nothing and reports success.
  if (!proc.streams.empty()) return 0;
  const Aggregate& layout = *aggregate->second;
  // An aggregate that has lost its rate cannot start; the recorder has to build a new one.
  if (layout.rateLost) return kAudioHardwareBadDeviceError;
  auto usage = layout.usage.find(id);
  {
    std::lock_guard gate(proc.gate->mutex);
    // Set before any stream opens, so the first fragments are not dropped.
    proc.gate->running = true;
  }
  const size_t count = layout.streams.size();
  std::vector<uint32_t> channels;
  // Channel counts for every stream, including disabled ones, so each IO cycle lists one buffer
  // per stream in aggregate order.
  for (const auto& stream : layout.streams) channels.push_back(stream.channels);
  for (size_t index = 0; index < count; ++index) {
    // A stream switched off in usage is not opened, but its index still keeps its place among the
    // buffers.
    if (usage != layout.usage.end() && usage->second[index] == 0) continue;
    const auto& stream = layout.streams[index];
    auto gate = proc.gate;
    auto block = proc.block;
    auto* queue = proc.queue;
    // One IO cycle per fragment: this stream's buffer filled, the others empty.
    auto deliver = [gate, block, queue, index, channels](std::vector<float>&& samples) {
      auto data = std::make_shared<std::vector<float>>(std::move(samples));
      // The generation is read when the fragment arrives, not when the block runs, so a stop in
      // between discards the fragment.
      uint64_t generation = gate->generation.load();
      queue->async([gate, block, generation, index, channels, data] {
        std::lock_guard hold(gate->mutex);
        if (!gate->running || gate->generation.load() != generation) return;
        AudioBufferList list;
        for (size_t s = 0; s < channels.size(); ++s) {
          if (s == index) {
            // The byte size is samples times 4; for example, 960 floats give 3840 bytes. data
            // keeps the samples alive until the block returns.
            list.buffers.push_back(AudioBuffer{channels[s], uint32_t(data->size() * sizeof(float)), data->data()});
          } else {
            list.buffers.push_back(AudioBuffer{channels[s], 0, nullptr});
          }
        }
        (*block)(list);
      });
    };
    int error = 0;
    auto name = std::string("orvik meeting capture: ") + (stream.tap ? "system audio" : "microphone");
    auto opened = RecordStream::open(*server_, stream.source, layout.rate, uint8_t(stream.channels), name,
                                     std::move(deliver), error);
    // Streams opened earlier in this call are ended and the gate is marked not running; a missing
    // source (PA_ERR_NOENTITY) is reported as a bad device.
    if (!opened) {
      endStreams(proc);
      std::lock_guard closing(proc.gate->mutex);
      proc.gate->running = false;
      return error == PA_ERR_NOENTITY ? kAudioHardwareBadDeviceError : kAudioHardwareUnspecifiedError;
    }
    proc.streams.push_back(std::move(opened));
  }
  // A sink that was idle renders in long blocks (seconds) until the next one
  // follows our short fragments; a take that started before then would miss
  // its beginning. So the device counts as started once audio flows.
  server_->waitUntil(
      [&proc] {
        // True once every opened stream has delivered at least one fragment; with every stream
        // switched off, the list is empty and the wait ends at once.
        return std::all_of(proc.streams.begin(), proc.streams.end(),
                           [](const auto& stream) { return stream->delivered(); });
      },
      kFirstFragmentTimeoutMs);
  // Success is reported even if the wait timed out.
  return 0;
}

// The procedure stays registered so it can start again; its next start sets running, and closures
// from before the stop carry an older generation.
OSStatus PulseAudioHardware::deviceStop(AudioObjectID device, AudioDeviceIOProcID id) {
  std::shared_ptr<IOProc> proc;
  {
    SoundServer::Lock hold(*server_);
    auto found = procs_.find(id);
    if (found == procs_.end() || found->second->device != device) return kAudioHardwareBadObjectError;
    proc = found->second;
    endStreams(*proc);
  }
  closeGate(*proc);
  return 0;
}

}  // namespace orvik::linux_audio
