#pragma once
// One recording stream from a named source of the sound server: 32-bit
// float samples at a chosen rate and channel count, in short fragments so
// that the first moments are not held back by an idle device's long latency.
// The stream stays on its source: when the source goes away the stream ends
// instead of following the server to another device.
#include <pulse/pulseaudio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/audio/SoundServer.h"

namespace orvik::linux_audio {

class RecordStream {
 public:
  // Called on the main loop thread, under the lock, with at least a
  // fragment of interleaved samples (the callee keeps them).
  using Deliver = std::function<void(std::vector<float>&& samples)>;

  // One recorder window: shorter fragments wake the process more often (20 ms
  // cost it several times the CPU), longer ones hold audio back.
  static constexpr int kFragmentMs = 50;

  // Connects and waits until the stream records (or fails); call with the
  // server's lock held once. None on failure, with the PA_ERR_* in `error`.
  static std::unique_ptr<RecordStream> open(SoundServer& server, const std::string& source, uint32_t rate,
                                            uint8_t channels, const std::string& name, Deliver deliver, int& error);
  // Whether a fragment has arrived yet (under the lock).
  bool delivered() const { return delivered_; }

  // Disconnects; call with the server's lock held. No delivery follows.
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

 private:
  RecordStream(SoundServer& server, Deliver deliver) : server_(server), deliver_(std::move(deliver)) {}
  static void onState(pa_stream* stream, void* self);
  static void onRead(pa_stream* stream, size_t bytes, void* self);

  SoundServer& server_;
  Deliver deliver_;
  pa_stream* stream_ = nullptr;
  bool delivered_ = false;
  size_t fragmentBytes_ = 0;
};

}  // namespace orvik::linux_audio
