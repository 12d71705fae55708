/*
 * Probes the FFmpeg AAC encoder to learn which sample rates it lists and which candidate bit rates
 * it applies unchanged. A bit rate counts only when a throwaway encoder context opens with it and
 * keeps bit_rate exactly as requested. Results are cached per (sample rate, channels) for the life
 * of the process.
 */
#include "platform/shared/AacEncoder.h"

#include <map>
#include <mutex>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace orvik::platform::aac {

namespace {

// Standard AAC rates; the encoder decides which of them it can honour.
constexpr int kCandidateBitRates[] = {16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000,
                                      96000, 112000, 128000, 160000, 192000, 256000, 320000};

bool encoderHonours(const AVCodec* codec, int sampleRate, int channels, int bitRate) {
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return false;
  context->sample_rate = sampleRate;
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&context->ch_layout, channels);
  context->bit_rate = bitRate;
  // An encoder that opens but adjusts bit_rate fails the equality test, so clamped rates are left
  // out.
  bool honoured = avcodec_open2(context, codec, nullptr) == 0 && context->bit_rate == bitRate;
  avcodec_free_context(&context);
  return honoured;
}

}  // namespace

void quietCodecLogs() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

bool supportsSampleRate(int sampleRate) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return false;
  // A codec that publishes no list is taken to accept any positive rate.
  if (!codec->supported_samplerates) return sampleRate > 0;
  for (const int* rate = codec->supported_samplerates; *rate; ++rate) {
    if (*rate == sampleRate) return true;
  }
  return false;
}

std::vector<int> applicableBitRates(int sampleRate, int channels) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::vector<int>> cache;
  // The lock is held through the probing, so each key is probed only once even under concurrent
  // calls. An empty result is cached as well.
  std::lock_guard lock(mutex);
  auto key = std::make_pair(sampleRate, channels);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  quietCodecLogs();
  std::vector<int> rates;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec && channels > 0 && supportsSampleRate(sampleRate)) {
    for (int rate : kCandidateBitRates) {
      if (encoderHonours(codec, sampleRate, channels, rate)) rates.push_back(rate);
    }
  }
  cache[key] = rates;
  return rates;
}

}  // namespace orvik::platform::aac
