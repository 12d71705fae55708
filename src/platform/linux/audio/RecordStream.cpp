#include "platform/linux/audio/RecordStream.h"

namespace orvik::linux_audio {

namespace {
constexpr int kStartTimeoutMs = 3000;
}

std::unique_ptr<RecordStream> RecordStream::open(SoundServer& server, const std::string& source, uint32_t rate,
                                                 uint8_t channels, const std::string& name, Deliver deliver,
                                                 int& error) {
  error = 0;
  if (!server.connected()) {
    error = PA_ERR_CONNECTIONTERMINATED;
    return nullptr;
  }
  pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, channels};
  if (!pa_sample_spec_valid(&format)) {
    error = PA_ERR_INVALID;
    return nullptr;
  }
  std::unique_ptr<RecordStream> stream(new RecordStream(server, std::move(deliver)));
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
  stream->stream_ = pa_stream_new_with_proplist(server.context(), name.c_str(), &format, nullptr, properties);
  pa_proplist_free(properties);
  if (!stream->stream_) {
    error = pa_context_errno(server.context());
    return nullptr;
  }
  pa_stream_set_state_callback(stream->stream_, onState, stream.get());
  pa_stream_set_read_callback(stream->stream_, onRead, stream.get());
  // Short fragments: an idle sink's monitor would otherwise deliver seconds
  // at a time.
  pa_buffer_attr attributes{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                            uint32_t(pa_usec_to_bytes(pa_usec_t(kFragmentMs) * PA_USEC_PER_MSEC, &format))};
  auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream->stream_, source.c_str(), &attributes, flags) < 0) {
    error = pa_context_errno(server.context());
    return nullptr;
  }
  stream->fragmentBytes_ = attributes.fragsize;
  pa_stream* raw = stream->stream_;
  bool settled = server.waitUntil(
      [raw] {
        auto state = pa_stream_get_state(raw);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      kStartTimeoutMs);
  if (!settled || pa_stream_get_state(raw) != PA_STREAM_READY) {
    error = settled && server.context() ? pa_context_errno(server.context()) : PA_ERR_TIMEOUT;
    if (error == 0) error = PA_ERR_NOENTITY;
    return nullptr;
  }
  return stream;
}

RecordStream::~RecordStream() {
  if (delivered_) server_.delivering(false);
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void RecordStream::onState(pa_stream*, void* self) { static_cast<RecordStream*>(self)->server_.signal(); }

void RecordStream::onRead(pa_stream* stream, size_t readable, void* data) {
  auto* self = static_cast<RecordStream*>(data);
  // The server sends each block its source renders (a monitor: every few ms);
  // they wait in libpulse until a whole fragment is there. Every call into
  // the stream costs a system call (libpulse checks for a fork), so blocks
  // are taken only then, and exactly as many as `readable` says, without
  // asking whether another one is left.
  if (readable < self->fragmentBytes_) return;
  std::vector<float> fragment;
  fragment.reserve(readable / sizeof(float));
  size_t taken = 0;
  while (taken < readable) {
    const void* samples = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &samples, &bytes) < 0 || bytes == 0) break;
    // A hole (no data for a stretch) delivers nothing; the recorder fills
    // what never arrived with silence.
    if (samples) {
      const auto* first = static_cast<const float*>(samples);
      fragment.insert(fragment.end(), first, first + bytes / sizeof(float));
    }
    taken += bytes;
    pa_stream_drop(stream);
  }
  if (fragment.empty()) return;
  self->deliver_(std::move(fragment));
  if (!self->delivered_) {
    self->delivered_ = true;
    self->server_.delivering(true);
    self->server_.signal();
  }
}

}  // namespace orvik::linux_audio
