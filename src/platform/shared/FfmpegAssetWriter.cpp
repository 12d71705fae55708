// AAC in fragmented MPEG-4 audio with libavcodec and libavformat.
//
// The file starts with an empty movie header and then gets one fragment per
// fragment interval of audio. Every fragment is written, flushed and synced
// before the next one begins, so a process that dies mid-take leaves a file
// that plays up to the last whole fragment.
//
// Windows handed in are not AAC frames: pending frames collect in planar
// buffers and leave in whole encoder frames (1024 samples); presentation
// times are sample counts, so the file's timeline is exactly what was
// appended. The encoder's priming is named in the movie header (iTunes'
// gapless tag, which ffmpeg and Apple's players honour in fragmented files,
// where ffmpeg ignores an edit list), so decoding starts at the first sample
// appended.
//
// The file is created when the writer is: never through an existing path or
// a symlink, readable by its owner only.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/shared/AacEncoder.h"
#include "platform/shared/AacRateCoasting.h"
#include "platform/shared/AudioCodecs.h"
#include "support/IntegerConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace orvik::platform {

namespace {

constexpr const char* kErrorDomain = "orvik.asset-writer";

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool settingsUsable(const AudioSettings& settings) {
  if (settings.formatID != kAudioFormatMPEG4AAC || settings.channels == 0 || settings.channels > 2) return false;
  if (!aac::supportsSampleRate(support::exactInteger<int>(settings.sampleRate).value_or(0))) return false;
  if (!settings.bitRate) return true;
  auto rates = aac::applicableBitRates(int(settings.sampleRate), int(settings.channels));
  return std::find(rates.begin(), rates.end(), *settings.bitRate) != rates.end();
}

// The header with iTunes' gapless tag ("iTunSMPB": priming, padding and
// length; only the priming is known when the header is written) appended to
// the movie box.
std::string withPrimingTag(std::string header, int priming) {
  auto be32 = [](uint32_t value) {
    return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
  };
  auto box = [&](const char* type, const std::string& body) { return be32(uint32_t(8 + body.size())) + type + body; };
  auto fullBox = [&](const char* type, const std::string& body) { return box(type, be32(0) + body); };
  char text[160];
  std::snprintf(text, sizeof text,
                " 00000000 %08X 00000000 %016X 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
                "00000000",
                unsigned(priming), 0u);
  std::string freeform = fullBox("mean", "com.apple.iTunes") + fullBox("name", "iTunSMPB") +
                         box("data", be32(1) + be32(0) + text);
  std::string handler = be32(0) + "mdir" + "appl" + std::string(9, '\0');
  std::string udta = box("udta", fullBox("meta", fullBox("hdlr", handler) + box("ilst", box("----", freeform))));
  for (size_t at = 0; at + 8 <= header.size();) {
    uint32_t size = uint32_t(uint8_t(header[at])) << 24 | uint32_t(uint8_t(header[at + 1])) << 16 |
                    uint32_t(uint8_t(header[at + 2])) << 8 | uint8_t(header[at + 3]);
    if (size < 8 || at + size > header.size()) break;
    if (header.compare(at + 4, 4, "moov") == 0) {
      header.insert(at + size, udta);
      header.replace(at, 4, be32(size + uint32_t(udta.size())));
      break;
    }
    at += size;
  }
  return header;
}

class FfmpegAssetWriter;

class FfmpegWriterInput final : public AssetWriterInput {
 public:
  FfmpegWriterInput(AudioSettings settings) : settings_(std::move(settings)) {}
  void setExpectsMediaDataInRealTime(bool) override {}
  bool isReadyForMoreMediaData() override;
  bool append(const SampleBuffer& buffer) override;
  void markAsFinished() override;

  const AudioSettings& settings() const { return settings_; }
  void attach(FfmpegAssetWriter* writer) { writer_ = writer; }

 private:
  AudioSettings settings_;
  FfmpegAssetWriter* writer_ = nullptr;
};

class FfmpegAssetWriter final : public AssetWriter, public std::enable_shared_from_this<FfmpegAssetWriter> {
 public:
  FfmpegAssetWriter(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~FfmpegAssetWriter() override {
    if (input_) input_->attach(nullptr);
    bool unused = status_ == AssetWriterStatus::Unknown;
    close();
    // A writer given up before it wrote anything leaves no file behind.
    if (unused) ::unlink(path_.c_str());
  }

  bool canApplyOutputSettings(const AudioSettings& settings) override { return settingsUsable(settings); }

  void setMovieFragmentInterval(CMTime interval) override {
    std::lock_guard lock(mutex_);
    fragmentInterval_ = interval;
  }

  std::shared_ptr<AssetWriterInput> makeAudioInput(const AudioSettings& settings) override {
    return std::make_shared<FfmpegWriterInput>(settings);
  }

  bool canAddInput(const std::shared_ptr<AssetWriterInput>& input) override {
    std::lock_guard lock(mutex_);
    auto* ours = dynamic_cast<FfmpegWriterInput*>(input.get());
    return ours && !input_ && status_ == AssetWriterStatus::Unknown && settingsUsable(ours->settings());
  }

  void addInput(const std::shared_ptr<AssetWriterInput>& input) override {
    std::lock_guard lock(mutex_);
    auto ours = std::dynamic_pointer_cast<FfmpegWriterInput>(input);
    if (!ours || input_) return;
    input_ = ours;
    input_->attach(this);
  }

  bool startWriting() override {
    std::lock_guard lock(mutex_);
    if (status_ != AssetWriterStatus::Unknown) return fail("the writer was already started", 1);
    if (!input_) return fail("the writer has no input", 2);
    if (!openEncoder() || !openMuxer()) {
      close();
      return false;
    }
    status_ = AssetWriterStatus::Writing;
    return true;
  }

  void startSession(CMTime sourceTime) override {
    std::lock_guard lock(mutex_);
    sessionStart_ = sourceTime;
  }

  AssetWriterStatus status() override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  std::optional<AssetWriterError> error() override {
    std::lock_guard lock(mutex_);
    return error_;
  }

  void finishWriting(std::function<void()> completion) override {
    {
      std::lock_guard lock(mutex_);
      if (status_ == AssetWriterStatus::Writing) {
        if (encodePending(true) && drainEncoder() && flushFragment()) {
          int code = av_write_trailer(format_);
          if (code < 0) {
            fail("could not finish the file: " + avErrorText(code), code);
          } else if (!syncToDisk()) {
            fail(std::string("could not sync the file: ") + std::strerror(errno), errno);
          } else {
            status_ = AssetWriterStatus::Completed;
          }
        }
        close();
      } else if (status_ == AssetWriterStatus::Unknown) {
        fail("the writer was never started", 3);
      }
    }
    if (completion) std::thread(std::move(completion)).detach();
  }

  // Input side, called through FfmpegWriterInput.
  bool ready() {
    std::lock_guard lock(mutex_);
    return status_ == AssetWriterStatus::Writing && !inputFinished_;
  }

  bool append(const SampleBuffer& buffer) {
    std::lock_guard lock(mutex_);
    if (status_ != AssetWriterStatus::Writing || inputFinished_) return false;
    if (buffer.channels != uint32_t(encoder_->ch_layout.nb_channels) ||
        support::roundedInteger<int>(buffer.sampleRate) != encoder_->sample_rate ||
        buffer.samples.size() != size_t(buffer.frames) * buffer.channels) {
      return false;
    }
    // Frames are placed by their presentation time; a gap is filled with
    // silence so that later audio keeps its place, a step back is refused.
    int64_t at = framesAt(buffer.presentationTime);
    int64_t next = sessionFramesStart() + acceptedFrames_;
    if (at < next) return false;
    size_t channels = buffer.channels;
    for (size_t c = 0; c < channels; ++c) pending_[c].insert(pending_[c].end(), size_t(at - next), 0.0f);
    for (uint32_t f = 0; f < buffer.frames; ++f) {
      for (size_t c = 0; c < channels; ++c) {
        float sample = buffer.samples[f * channels + c];
        pending_[c].push_back(std::isfinite(sample) ? sample : 0.0f);  // the encoder fails on non-finite input
      }
    }
    acceptedFrames_ += (at - next) + buffer.frames;
    if (pending_.empty() || pending_[0].size() < kBatchFrames) return true;
    return encodePending(false);
  }

  void markInputFinished() {
    std::lock_guard lock(mutex_);
    inputFinished_ = true;
  }

 private:
  int64_t framesAt(CMTime time) const {
    if (!time.isValid()) return 0;
    return int64_t(std::llround(double(time.value) * encoder_->sample_rate / time.timescale));
  }
  int64_t sessionFramesStart() const { return sessionStart_.isValid() ? framesAt(sessionStart_) : 0; }

  bool fail(const std::string& description, int64_t code) {
    error_ = AssetWriterError{kErrorDomain, code, description};
    status_ = AssetWriterStatus::Failed;
    return false;
  }

  bool openEncoder() {
    const auto& settings = input_->settings();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return fail("no AAC encoder", 4);
    encoder_ = avcodec_alloc_context3(codec);
    if (!encoder_) return fail("out of memory", ENOMEM);
    encoder_->sample_rate = int(settings.sampleRate);
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&encoder_->ch_layout, int(settings.channels));
    encoder_->bit_rate = settings.bitRate.value_or(64000);
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The default coder (two nested search loops) takes twice the CPU of the
    // fast one and was the largest cost of a take; the fast one is plenty for
    // speech at these rates. The channels of a take are separate sides
    // (microphone, system audio): intensity stereo would blend their upper
    // bands, and the search for mid/side coding halves the speed for nothing.
    // Noise substitution and temporal noise shaping are low-bit-rate tools:
    // at 48 kbit/s a channel the coefficients themselves fit, and their
    // searches, run on every re-encode of a frame, were 40% of the encoder's
    // time (the decoded take is as close to the input without them).
    AVDictionary* options = nullptr;
    av_dict_set(&options, "aac_coder", "fast", 0);
    av_dict_set(&options, "aac_is", "0", 0);
    av_dict_set(&options, "aac_ms", "0", 0);
    av_dict_set(&options, "aac_pns", "0", 0);
    av_dict_set(&options, "aac_tns", "0", 0);
    int code = avcodec_open2(encoder_, codec, &options);
    av_dict_free(&options);
    if (code < 0) return fail("could not open the AAC encoder: " + avErrorText(code), code);
    smallLastFrame_ = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    coasting_.emplace(int(encoder_->bit_rate * (encoder_->frame_size > 0 ? encoder_->frame_size : 1024) /
                          encoder_->sample_rate));
    pending_.assign(size_t(settings.channels), {});
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return fail("out of memory", ENOMEM);
    // The priming is not part of the take: a fragment holds a whole interval
    // of the take's own audio.
    fragmentFramesWritten_ = -int64_t(encoder_->initial_padding);
    fragmentFrames_ = fragmentInterval_.isValid()
                          ? std::max<int64_t>(1, framesAtRate(fragmentInterval_, encoder_->sample_rate))
                          : 0;
    return true;
  }

  static int64_t framesAtRate(CMTime time, int rate) {
    return int64_t(std::llround(double(time.value) * rate / time.timescale));
  }

  static int writePacket(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<FfmpegAssetWriter*>(opaque);
    if (self->header_) {
      self->header_->append(reinterpret_cast<const char*>(data), size_t(size));
      return size;
    }
    int fd = self->fd_;
    int left = size;
    while (left > 0) {
      ssize_t written = ::write(fd, data, size_t(left));
      if (written < 0) {
        if (errno == EINTR) continue;
        return AVERROR(errno);
      }
      data += written;
      left -= int(written);
    }
    return size;
  }

  static int64_t seekFile(void* opaque, int64_t offset, int whence) {
    int fd = static_cast<FfmpegAssetWriter*>(opaque)->fd_;
    if (whence == AVSEEK_SIZE) {
      struct stat info {};
      return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
  }

  bool openMuxer() {
    int code = avformat_alloc_output_context2(&format_, nullptr, "ipod", nullptr);
    if (code < 0 || !format_) return fail("could not set up the MPEG-4 writer: " + avErrorText(code), code);
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    io_ = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &writePacket, &seekFile);
    if (!io_) {
      av_free(buffer);
      return fail("out of memory", ENOMEM);
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_) return fail("out of memory", ENOMEM);
    code = avcodec_parameters_from_context(stream_->codecpar, encoder_);
    if (code < 0) return fail("could not describe the AAC track: " + avErrorText(code), code);
    stream_->time_base = encoder_->time_base;
    AVDictionary* options = nullptr;
    // Fragments are cut by us (frag_custom), at fragment-interval boundaries.
    // Nothing after the header holds a file offset (fragment data is
    // addressed from its own fragment, no index trailer), so the header may
    // grow by the priming tag.
    av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof+skip_trailer", 0);
    format_->flags |= AVFMT_FLAG_BITEXACT;  // no encoder tag, no creation time
    header_.emplace();
    code = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (code >= 0) avio_flush(io_);
    std::string header = withPrimingTag(std::move(*header_), encoder_->initial_padding);
    header_.reset();
    if (code < 0) return fail("could not write the file header: " + avErrorText(code), code);
    if (writePacket(this, reinterpret_cast<uint8_t*>(header.data()), int(header.size())) < 0) {
      return fail(std::string("could not write the file header: ") + std::strerror(errno), errno);
    }
    if (!syncToDisk()) return fail(std::string("could not sync the file: ") + std::strerror(errno), errno);
    return true;
  }

  // Encodes every whole frame pending; at the end also the partial rest.
  bool encodePending(bool final) {
    const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    const size_t channels = pending_.size();
    size_t offset = 0;
    size_t available = channels ? pending_[0].size() : 0;
    while (available - offset >= size_t(frameSize) || (final && available > offset)) {
      int count = int(std::min<size_t>(frameSize, available - offset));
      int padded = (count < frameSize && !smallLastFrame_) ? frameSize : count;
      av_frame_unref(frame_);
      frame_->nb_samples = padded;
      frame_->format = AV_SAMPLE_FMT_FLTP;
      av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
      frame_->sample_rate = encoder_->sample_rate;
      int code = av_frame_get_buffer(frame_, 0);
      if (code < 0) return fail("out of memory", code);
      for (size_t c = 0; c < channels; ++c) {
        auto* out = reinterpret_cast<float*>(frame_->data[c]);
        std::memcpy(out, pending_[c].data() + offset, sizeof(float) * size_t(count));
        std::fill(out + count, out + padded, 0.0f);
      }
      frame_->pts = encodedFrames_;
      encodedFrames_ += count;
      offset += size_t(count);
      // The encoder reads its constant-quality flag per frame: set, it codes
      // the frame once at the quality rate control has reached.
      if (coasting_->rateControlNext()) {
        encoder_->flags &= ~AV_CODEC_FLAG_QSCALE;
      } else {
        encoder_->flags |= AV_CODEC_FLAG_QSCALE;
      }
      code = avcodec_send_frame(encoder_, frame_);
      if (code < 0) {
        // One frame the encoder refuses costs that frame, not the file: it
        // becomes silence so that later audio keeps its place.
        silence(*frame_);
        avcodec_send_frame(encoder_, frame_);
      }
      if (!writePackets()) return false;
    }
    for (auto& plane : pending_) plane.erase(plane.begin(), plane.begin() + std::ptrdiff_t(offset));
    return true;
  }

  static void silence(AVFrame& frame) {
    for (int c = 0; c < frame.ch_layout.nb_channels; ++c) {
      std::fill_n(reinterpret_cast<float*>(frame.data[c]), frame.nb_samples, 0.0f);
    }
  }

  bool drainEncoder() {
    encoder_->flags &= ~AV_CODEC_FLAG_QSCALE;
    int code = avcodec_send_frame(encoder_, nullptr);
    if (code < 0 && code != AVERROR_EOF) return fail("AAC encoding failed: " + avErrorText(code), code);
    return writePackets();
  }

  bool writePackets() {
    for (;;) {
      int code = avcodec_receive_packet(encoder_, packet_);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
      if (code < 0) return true;  // a frame the encoder could not finish is lost alone
      coasting_->coded(packet_->size * 8);
      packet_->stream_index = stream_->index;
      int64_t duration = packet_->duration;
      av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
      code = av_write_frame(format_, packet_);
      av_packet_unref(packet_);
      if (code < 0) return fail("could not write audio: " + avErrorText(code), code);
      fragmentFramesWritten_ += duration;
      if (fragmentFrames_ > 0 && fragmentFramesWritten_ >= fragmentFrames_ && !flushFragment()) return false;
    }
  }

  bool flushFragment() {
    fragmentFramesWritten_ = 0;
    int code = av_write_frame(format_, nullptr);
    if (code < 0) return fail("could not write a fragment: " + avErrorText(code), code);
    avio_flush(io_);
    if (io_->error < 0) return fail("could not write the file: " + avErrorText(io_->error), io_->error);
    if (!syncToDisk()) return fail(std::string("could not sync the file: ") + std::strerror(errno), errno);
    return true;
  }

  bool syncToDisk() { return fd_ >= 0 && ::fsync(fd_) == 0; }

  void close() {
    if (format_) {
      avformat_free_context(format_);
      format_ = nullptr;
      stream_ = nullptr;
    }
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    avcodec_free_context(&encoder_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  std::mutex mutex_;
  std::string path_;
  std::shared_ptr<FfmpegWriterInput> input_;
  AssetWriterStatus status_ = AssetWriterStatus::Unknown;
  std::optional<AssetWriterError> error_;
  CMTime fragmentInterval_;
  CMTime sessionStart_;
  bool inputFinished_ = false;
  bool smallLastFrame_ = false;
  std::optional<AacRateCoasting> coasting_;

  int fd_ = -1;
  std::optional<std::string> header_;  // collects the header while it is written
  AVCodecContext* encoder_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;

  // Audio waits until this many frames are pending, then leaves in one go.
  static constexpr size_t kBatchFrames = 8 * 1024;
  std::vector<std::vector<float>> pending_;
  int64_t acceptedFrames_ = 0;
  int64_t encodedFrames_ = 0;
  int64_t fragmentFrames_ = 0;
  int64_t fragmentFramesWritten_ = 0;
};

bool FfmpegWriterInput::isReadyForMoreMediaData() { return writer_ && writer_->ready(); }
bool FfmpegWriterInput::append(const SampleBuffer& buffer) { return writer_ && writer_->append(buffer); }
void FfmpegWriterInput::markAsFinished() {
  if (writer_) writer_->markInputFinished();
}

class FfmpegAssetWriters final : public AssetWriters {
 public:
  AssetWriterCreation createWriter(const std::string& path) override {
    if (path.empty()) return {nullptr, AssetWriterError{kErrorDomain, EINVAL, "the output path is empty"}};
    // Exclusive: a file or symlink planted at the path is never written
    // through. A meeting is private: owner-only.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      int code = errno;
      return {nullptr, AssetWriterError{kErrorDomain, code, "could not create " + path + ": " + std::strerror(code)}};
    }
    return {std::make_shared<FfmpegAssetWriter>(path, fd), {}};
  }

  std::optional<SampleBuffer> makeSampleBuffer(const AudioFormat& format, const float* samples, uint32_t frames,
                                               CMTime presentationTime, CMTime frameDuration) override {
    if (format.formatID != kAudioFormatLinearPCM || format.commonFormat != CommonFormat::Float32 ||
        format.channels == 0 || (format.channels > 1 && !format.interleaved) || (!samples && frames > 0)) {
      return std::nullopt;
    }
    SampleBuffer buffer;
    buffer.samples.assign(samples, samples + size_t(frames) * format.channels);
    buffer.frames = frames;
    buffer.channels = format.channels;
    buffer.sampleRate = format.sampleRate;
    buffer.presentationTime = presentationTime;
    buffer.frameDuration = frameDuration;
    return buffer;
  }
};

}  // namespace

std::shared_ptr<AssetWriters> makeAssetWriters() {
  aac::quietCodecLogs();
  return std::make_shared<FfmpegAssetWriters>();
}

}  // namespace orvik::platform
