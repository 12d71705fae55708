/*
 * Runs the simulated audio clock's thread, which wakes on absolute deadlines and runs one IO cycle
 * each time. A cycle renders, for each started IO procedure, one buffer per stream of its
 * aggregate. It then posts a callback to the procedure's queue. The callback checks the
 * procedure's gate and generation before handing the buffers to the client block. The objects'
 * mutex is held for the whole loop except while waiting, so world changes land only between
 * cycles.
 */
#include "platform/sim/audio/AudioEngine.h"

#include <chrono>

#include "support/IntegerConversion.h"
#include "support/Queue.h"

namespace orvik::sim {

using namespace orvik::platform;

AudioEngine::AudioEngine(std::shared_ptr<AudioObjects> objects)
    : objects_(std::move(objects)), thread_([this] { run(); }) {}

// Setting stop_ under the same mutex the thread waits with keeps the wake-up from being lost
// between its predicate check and its wait.
AudioEngine::~AudioEngine() {
  {
    std::lock_guard lock(objects_->mutex);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// periodMs is read afresh each loop, so a changed period takes effect from the next deadline on.
void AudioEngine::run() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(objects_->mutex);
  while (!stop_) {
    // Deadlines advance from the previous deadline, not from the wake time, so lateness in one
    // cycle does not shift later ones.
    next += std::chrono::milliseconds(objects_->periodMs);
    wake_.wait_until(lock, next, [this] { return stop_; });
    if (stop_) break;
    // After a long pause (a suspended machine) start afresh rather than
    // delivering a burst.
    auto now = std::chrono::steady_clock::now();
    if (now - next > std::chrono::milliseconds(200)) next = now;
    cycle();
  }
}

void AudioEngine::cycle() {
  // While everything is stalled, cycles still tick but no procedure receives anything.
  if (objects_->allStalled) return;
  for (auto& [procID, proc] : objects_->procs) {
    if (!proc->started) continue;
    auto aggregateIt = objects_->aggregates.find(proc->device);
    if (aggregateIt == objects_->aggregates.end()) continue;
    const AudioObjects::Aggregate& aggregate = *aggregateIt->second;
    AudioObjects::Device* master = objects_->deviceByUID(aggregate.masterUID);
    // A missing clock-source device falls back to 48000 Hz; with periodMs 10 that gives 480 frames
    // per cycle, and at 44100 Hz, 441.
    double rate = master ? master->described.sampleRate : 48000.0;
    auto frames = support::roundedInteger<uint32_t>(rate * objects_->periodMs / 1000.0).value_or(0);
    if (frames == 0) continue;  // a rate no device can have
    // Each stream's vector stays empty when its source is stalled or its device is gone. The
    // callback then sees a null buffer with zero bytes, while the stream's channel count is still
    // reported.
    auto data = std::make_shared<std::vector<std::vector<float>>>(aggregate.streams.size());
    auto channels = std::make_shared<std::vector<uint32_t>>();
    for (size_t s = 0; s < aggregate.streams.size(); ++s) {
      const auto& stream = aggregate.streams[s];
      channels->push_back(stream.channels);
      if (stream.deviceUID.empty()) {
        if (!objects_->systemStalled) objects_->systemSource->render(rate, stream.channels, frames, (*data)[s]);
      } else if (AudioObjects::Device* device = objects_->deviceByUID(stream.deviceUID); device && !device->stalled) {
        device->source->render(rate, stream.channels, frames, (*data)[s]);
      }
    }
    // The gate, generation, block and rendered data are captured by value so the callback does not
    // touch the objects' maps or need their mutex after posting.
    auto gate = proc->gate;
    uint64_t generation = gate->generation;
    auto block = proc->block;
    auto* counter = &objects_->callbacks;
    proc->queue->async([gate, generation, block, data, channels, counter] {
      std::lock_guard hold(gate->mutex);
      if (!gate->running || gate->generation != generation) return;
      AudioBufferList list;
      for (size_t s = 0; s < data->size(); ++s) {
        const auto& samples = (*data)[s];
        list.buffers.push_back(AudioBuffer{(*channels)[s], uint32_t(samples.size() * sizeof(float)),
                                           samples.empty() ? nullptr : samples.data()});
      }
      block(list);
      counter->fetch_add(1);
    });
  }
}

}  // namespace orvik::sim
