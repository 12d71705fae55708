/*
 * Implements the lookup, failure, logging and listener helpers of the shared audio objects, each
 * expecting the caller to already hold the objects' mutex. The system input starts out silent, and
 * its stored description matches that. takeFailure lets a configured operation fail a set number
 * of times. notify posts one asynchronous call per matching listener to that listener's own queue.
 */
#include "platform/sim/audio/AudioObjects.h"

#include "platform/sim/core/BoundedLog.h"
#include "support/Queue.h"

namespace orvik::sim {

using namespace orvik::platform;

AudioObjects::AudioObjects()
    : systemSource(makeAudioSource({{"kind", "silence"}})), systemSourceDescription({{"kind", "silence"}}) {}

void AudioObjects::IOProc::stop() {
  std::lock_guard hold(gate->mutex);
  gate->running = false;
  ++gate->generation;
}

// Linear scan that returns the first device with that uid; uids stay unique because adding a
// device with an existing uid throws.
AudioObjects::Device* AudioObjects::deviceByUID(const std::string& uid) {
  for (auto& [id, device] : devices) {
    if (device->described.uid == uid) return device.get();
  }
  return nullptr;
}

AudioObjects::Device* AudioObjects::deviceByID(AudioObjectID id) {
  auto it = devices.find(id);
  return it == devices.end() ? nullptr : it->second.get();
}

bool AudioObjects::takeFailure(const std::string& operation, OSStatus& status) {
  auto it = failures.find(operation);
  // A count of zero means no pending failure. A negative count is never decremented, so that
  // operation fails every time. With a count of 2 it fails twice and then succeeds.
  if (it == failures.end() || it->second.times == 0) return false;
  status = it->second.status;
  if (it->second.times > 0) --it->second.times;
  return true;
}

void AudioObjects::logEvent(nlohmann::json event) { appendBounded(log, std::move(event)); }

void AudioObjects::notify(AudioObjectID object, uint32_t selector) {
  for (const auto& listener : listeners) {
    if (listener.object != object || listener.address.selector != selector) continue;
    // Copying the block and address keeps the posted call independent of the listener list, which
    // may change before the queue runs it.
    auto block = listener.block;
    auto address = listener.address;
    listener.queue->async([block, address] { (*block)({address}); });
  }
}

}  // namespace orvik::sim
