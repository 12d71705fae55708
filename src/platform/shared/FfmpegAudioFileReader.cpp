/*
 * Opens an audio file through libavformat, decodes its best audio stream with libavcodec and hands
 * out only the first channel as floats. open builds an FfmpegAudioFile step by step and fails with
 * a message naming the path and the library's error text. read then pulls audio through
 * decodeMore, which alternates between taking decoded frames and feeding packets, and buffers
 * converted samples in pending_ until the caller's capacity is met. At end of input the decoder is
 * drained with a null packet. A decode error after some audio was produced ends the stream without
 * failing.
 */
#include "platform/shared/FfmpegAudioFileReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace orvik::platform {
namespace {

// Fills a zeroed buffer of the library's maximum error-text size, so the returned text is always
// terminated.
std::string errorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// Appends channel 0 of a decoded frame as floats (integer formats scaled to [-1, 1]).
void appendChannelZero(const AVFrame& frame, std::vector<float>& out) {
  // Planar formats keep channel 0 in its own plane as consecutive samples, so the stride is 1.
  // Interleaved formats keep every nb_channels-th sample of plane 0, so stereo S16 reads bytes 0,
  // 4, 8 and so on. A zero channel count is treated as one.
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format);
  const int stride = planar ? 1 : std::max(frame.ch_layout.nb_channels, 1);
  const uint8_t* data = frame.extended_data[0];
  const int count = frame.nb_samples;
  const size_t base = out.size();
  // The vector grows first and is written in place; the default branch shrinks it back, so an
  // unsupported format adds nothing.
  out.resize(base + static_cast<size_t>(count));
  float* target = out.data() + base;
  auto convert = [&](auto sampleType, auto scale) {
    using Sample = decltype(sampleType);
    for (int i = 0; i < count; ++i) {
      Sample value;
      // Each sample is copied bytewise out of the raw byte buffer, so the pointer needs no
      // particular alignment for Sample.
      std::memcpy(&value, data + sizeof(Sample) * static_cast<size_t>(i * stride), sizeof value);
      target[i] = scale(value);
    }
  };
  // Planar and packed variants of a type share one case, because the stride above already covers
  // the difference.
  switch (av_get_packed_sample_fmt(format)) {
    // Unsigned 8-bit centres on 128: 0 maps to -1 and 255 to about 0.992.
    case AV_SAMPLE_FMT_U8: convert(uint8_t{}, [](uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; }); break;
    // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
    case AV_SAMPLE_FMT_S16: convert(int16_t{}, [](int16_t v) { return static_cast<float>(v) / 32768.0f; }); break;
    // The division is done in double so a large 32-bit value keeps its precision until the single
    // rounding to float.
    case AV_SAMPLE_FMT_S32: convert(int32_t{}, [](int32_t v) { return static_cast<float>(static_cast<double>(v) / 2147483648.0); }); break;
    case AV_SAMPLE_FMT_S64: convert(int64_t{}, [](int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); }); break;
    case AV_SAMPLE_FMT_FLT: convert(float{}, [](float v) { return v; }); break;
    case AV_SAMPLE_FMT_DBL: convert(double{}, [](double v) { return static_cast<float>(v); }); break;
    default: out.resize(base); break;
  }
}

class FfmpegAudioFile : public AudioFile {
 public:
  // Frees in reverse order of setup. Each call takes the pointer's address and accepts null, so a
  // file left half-built by a failed open is released the same way.
  ~FfmpegAudioFile() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  // On any failed step the unique_ptr destroys the partial file, releasing whatever had been
  // allocated so far.
  static AudioFileReader::Opened open(const std::string& path) {
    auto file = std::unique_ptr<FfmpegAudioFile>(new FfmpegAudioFile());
    auto fail = [&](const std::string& what, int code) {
      return AudioFileReader::Opened{nullptr, AudioFileError{"could not " + what + " " + path + ": " + errorText(code)}};
    };
    int status = avformat_open_input(&file->format_, path.c_str(), nullptr, nullptr);
    if (status < 0) return fail("open", status);
    status = avformat_find_stream_info(file->format_, nullptr);
    if (status < 0) return fail("read the streams of", status);
    const AVCodec* decoder = nullptr;
    // On success the status is the chosen stream's index, and decoder is set to a codec for that
    // stream.
    status = av_find_best_stream(file->format_, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (status < 0) return fail("find an audio stream in", status);
    file->stream_ = status;
    const AVCodecParameters* parameters = file->format_->streams[file->stream_]->codecpar;
    file->codec_ = avcodec_alloc_context3(decoder);
    if (!file->codec_) return fail("decode", AVERROR(ENOMEM));
    status = avcodec_parameters_to_context(file->codec_, parameters);
    if (status >= 0) status = avcodec_open2(file->codec_, decoder, nullptr);
    if (status < 0) return fail("decode", status);
    file->packet_ = av_packet_alloc();
    file->frame_ = av_frame_alloc();
    if (!file->packet_ || !file->frame_) return fail("decode", AVERROR(ENOMEM));
    // The rate and channel count come from the opened codec context, which was filled from the
    // stream's parameters.
    file->sampleRate_ = file->codec_->sample_rate;
    file->channels_ = file->codec_->ch_layout.nb_channels;
    file->path_ = path;
    return {std::move(file), std::nullopt};
  }

  double sampleRate() const override { return sampleRate_; }
  int fileChannelCount() const override { return channels_; }
  int64_t framePosition() const override { return position_; }

  // Decodes until at least capacity samples are buffered or the stream ends, then copies out the
  // smaller of the two counts. For example, capacity 4096 with 1024-sample frames decodes four
  // frames. Near the end a shorter count is returned, and after that 0, both without an error.
  std::optional<AudioFileError> read(float* samples, int64_t capacity, int64_t& framesRead) override {
    framesRead = 0;
    while (static_cast<int64_t>(pending_.size() - pendingStart_) < capacity && !finished_) {
      if (auto error = decodeMore()) return error;
    }
    const int64_t available = static_cast<int64_t>(pending_.size() - pendingStart_);
    framesRead = std::min(capacity, available);
    std::copy_n(pending_.begin() + static_cast<long>(pendingStart_), framesRead, samples);
    pendingStart_ += static_cast<size_t>(framesRead);
    // Keep only the undelivered tail (less than one decoded frame normally).
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pendingStart_));
    pendingStart_ = 0;
    position_ += framesRead;
    return std::nullopt;
  }

 private:
  FfmpegAudioFile() = default;

  // A damaged stretch (a take cut by a crash, a file cut mid-sample) ends
  // the audio there: what decoded before it is the file's audio. Only a file
  // with no decodable audio at all is an error.
  std::optional<AudioFileError> failure(int code) {
    // Set before the check, so read stops asking for more whether or not an error is returned.
    finished_ = true;
    if (decodedAny_) return std::nullopt;
    return AudioFileError{"could not read " + path_ + ": " + errorText(code)};
  }

  // Decodes until at least one frame arrives or the stream ends.
  std::optional<AudioFileError> decodeMore() {
    for (;;) {
      // Frames already held by the decoder are taken first; a packet is read only when it answers
      // EAGAIN, meaning it needs input.
      int status = avcodec_receive_frame(codec_, frame_);
      if (status == 0) {
        decodedAny_ = true;
        appendChannelZero(*frame_, pending_);
        av_frame_unref(frame_);
        return std::nullopt;
      }
      if (status == AVERROR_EOF) return finish();
      if (status != AVERROR(EAGAIN)) return failure(status);
      // After the null packet has been sent, EAGAIN means no further frames will come.
      if (draining_) return finish();
      status = av_read_frame(format_, packet_);
      if (status == AVERROR_EOF) {
        draining_ = true;
        // A null packet tells the decoder to release the frames it has held back; AVERROR_EOF here
        // only means it was already draining.
        status = avcodec_send_packet(codec_, nullptr);
        if (status < 0 && status != AVERROR_EOF) return failure(status);
        continue;
      }
      if (status < 0) return failure(status);
      // Packets from any other stream in the container are dropped.
      if (packet_->stream_index == stream_) {
        status = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        // EAGAIN from the send is not treated as a failure; the loop goes back to receiving
        // frames.
        if (status < 0 && status != AVERROR(EAGAIN)) return failure(status);
      } else {
        av_packet_unref(packet_);
      }
    }
  }

  std::optional<AudioFileError> finish() {
    finished_ = true;
    return std::nullopt;
  }

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  double sampleRate_ = 0;
  int channels_ = 0;
  int64_t position_ = 0;
  std::string path_;
  // Channel-0 samples decoded but not yet delivered. pendingStart_ indexes the first undelivered
  // sample, and read erases the delivered part and resets it to 0.
  std::vector<float> pending_;
  size_t pendingStart_ = 0;
  // Set once end of input has been signalled to the decoder.
  bool draining_ = false;
  bool finished_ = false;
  // Decides whether a later decode error fails the read or only ends the audio.
  bool decodedAny_ = false;
};

class FfmpegAudioFileReader : public AudioFileReader {
 public:
  Opened open(const std::string& path) override { return FfmpegAudioFile::open(path); }
};

}  // namespace

std::shared_ptr<platform::AudioFileReader> makeFfmpegAudioFileReader() {
  // FFmpeg's own log goes to standard error, which one-shot commands reserve
  // for their single diagnostic line; errors reach callers as values instead.
  av_log_set_level(AV_LOG_QUIET);
  return std::make_shared<FfmpegAudioFileReader>();
}

}  // namespace orvik::platform
