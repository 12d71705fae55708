#pragma once
// The simulated audio hardware's clock: one thread that runs the IO cycles
// on absolute deadlines (every AudioObjects::periodMs) and posts each started
// IO procedure's buffers, rendered from its sources, to its own queue.
#include <condition_variable>
#include <memory>
#include <thread>

#include "platform/sim/audio/AudioObjects.h"

namespace orvik::sim {

class AudioEngine {
 public:
  // Starts the thread; the destructor stops and joins it.
  explicit AudioEngine(std::shared_ptr<AudioObjects> objects);
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

 private:
  void run();
  // One IO cycle; the caller holds the objects' mutex.
  void cycle();

  std::shared_ptr<AudioObjects> objects_;
  bool stop_ = false;  // under the objects' mutex
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace orvik::sim
