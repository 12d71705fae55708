/*
 * Splits a growing stream into mel frames and chunk windows, tracking absolute sample and frame
 * indices over two trimmed buffers: sample i sits at audio_[i − audioStart_] and frame f at
 * melCache_[(f − melCacheStart_) × 128]. append only stores audio. nextChunk first calls
 * computeMel, which frames every newly complete span and drops audio no later frame reads. It then
 * copies a core plus its context into a fixed-size window and drops frames no later window reads.
 */
#include "tarvic3/Tarvic3StreamingFrontend.h"

#include <algorithm>
#include <cmath>

namespace tarvic3 {
namespace {

constexpr int kFft = 512;
constexpr int kHalfFft = kFft / 2;
constexpr int kHop = 160;
constexpr int kWindow = 400;
constexpr int kBands = Tarvic3Config::melFeatures;

}  // namespace

Tarvic3StreamingFrontend::Tarvic3StreamingFrontend(Tarvic3Config config)
    : config_(std::move(config)),
      mel_(Tarvic3Config::sampleRate, kBands, kFft, kHop, kWindow, 0.0f, 0, std::ldexp(1.0f, -24),
           AudioMelSpectrogram::LogFloorMode::additive, false) {}

void Tarvic3StreamingFrontend::append(std::span<const float> samples) {
  audio_.insert(audio_.end(), samples.begin(), samples.end());
  samplesReceived_ += static_cast<long>(samples.size());
}

void Tarvic3StreamingFrontend::reset() {
  audio_.clear();
  melCache_.clear();
  audioStart_ = samplesReceived_ = melCacheStart_ = melFramesComputed_ = nextCoreMel_ = 0;
}

void Tarvic3StreamingFrontend::computeMel(bool final) {
  long target = 0;
  // Mid-stream, frame t (centred on sample 160t) is made once samples up to 160t + 255 exist; e.g.
  // N = 16000 gives (16000 − 256) / 160 + 1 = 99 frames.
  if (final) {
    // At the end, spans may run past N into zeros: N = 16000 gives 16112 / 160 + 1 = 101 frames.
    if (samplesReceived_ >= 1) target = (samplesReceived_ + kFft - kWindow) / kHop + 1;
  } else if (samplesReceived_ >= kHalfFft) {
    // Only frames whose whole 512-sample span has arrived.
    target = (samplesReceived_ - kHalfFft) / kHop + 1;
  }
  const long first = melFramesComputed_;
  if (first >= target) return;

  // The segment covers the FFT spans of frames first … target − 1, negative for frame 0; e.g.
  // first 0, target 99 gives [−256, 15936), with positions before 0 or past N left zero.
  const long segmentStart = first * kHop - kHalfFft;
  const long segmentEnd = (target - 1) * kHop + kHalfFft;
  std::vector<float> segment(static_cast<size_t>(segmentEnd - segmentStart), 0.0f);
  const long copyFrom = std::max(segmentStart, 0L);
  const long copyTo = std::min(samplesReceived_, segmentEnd);
  for (long i = copyFrom; i < copyTo; ++i) {
    const float x = audio_[static_cast<size_t>(i - audioStart_)];
    // The sample before each copied one is always kept (see the trim below).
    const float previous = i == 0 ? 0.0f : audio_[static_cast<size_t>(i - 1 - audioStart_)];
    segment[static_cast<size_t>(i - segmentStart)] = i == 0 ? x : x - preemph * previous;
  }

  const long frames = target - first;
  const auto computed = mel_.computeFlatTransposed(segment, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                   static_cast<int>(frames));
  melCache_.insert(melCache_.end(), computed.mel.begin(), computed.mel.begin() + frames * kBands);
  melFramesComputed_ = target;

  // The next segment starts at target × 160 − 256 and its first sample's pre-emphasis reads the
  // one before it, so that sample is kept; e.g. target 99 keeps samples from 15583 on.
  const long keepFrom = std::min(samplesReceived_, std::max(target * kHop - kHalfFft - 1, 0L));
  if (audioStart_ < keepFrom) {
    audio_.erase(audio_.begin(), audio_.begin() + (keepFrom - audioStart_));
    audioStart_ = keepFrom;
  }
}

std::optional<Tarvic3StreamingFrontend::Window> Tarvic3StreamingFrontend::nextChunk(bool final) {
  computeMel(final);
  const int b = Tarvic3Config::subsamplingFactor;
  // Encoder frames become mel frames; the default 128, 0 and 4 give a core of 1024, no left
  // context and a right context of 32, in a 1056-frame window.
  const long coreLength = static_cast<long>(config_.chunkLen) * b;
  const long leftContext = static_cast<long>(config_.chunkLeftContext) * b;
  const long rightContext = static_cast<long>(config_.chunkRightContext) * b;
  const long windowFrames = config_.chunkMelFrames();

  const long m = melFramesComputed_;
  const long o = nextCoreMel_;
  long r = o + coreLength;
  if (final ? o >= m : m < r + rightContext) return std::nullopt;

  // At the end the core and right context shrink to what exists; e.g. o = 1024, m = 1100 gives a
  // 76-frame core, no right context and 980 zero frames at the tail.
  r = std::min(r, m);
  const long right = std::min(m - r, rightContext);
  const long left = std::min(o, leftContext);
  const long start = o - left;
  const long length = r + right - start;

  Window window;
  window.features.assign(static_cast<size_t>(windowFrames) * kBands, 0.0f);
  const auto from = melCache_.begin() + (start - melCacheStart_) * kBands;
  std::copy(from, from + length * kBands, window.features.begin());
  window.length = static_cast<int>(length);
  window.leftOffset = static_cast<int>(left);
  window.rightOffset = static_cast<int>(right);

  nextCoreMel_ = r;
  // The next window starts its left context no earlier than r − leftContext, so frames before that
  // are dropped; the right context stays and becomes the next core.
  if (r - leftContext > melCacheStart_) {
    melCache_.erase(melCache_.begin(), melCache_.begin() + (r - leftContext - melCacheStart_) * kBands);
    melCacheStart_ = r - leftContext;
  }
  return window;
}

}  // namespace tarvic3
