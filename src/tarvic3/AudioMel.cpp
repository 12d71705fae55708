/*
 * Turns mono float audio into log-mel frames. The constructor builds the Hann window, the Slaney
 * filterbank (as rows and as one row-major block), the DFT plan and work buffers sized from nFFT
 * and nMels. compute allocates per frame. computeFlat and computeFlatTransposed run prepareSignal,
 * then computeFrameInPlace for each frame, which reuses the instance's frame, spectrum and energy
 * buffers, so calls on one instance must not overlap. Flat results are padded to a multiple of
 * padTo frames with padValue.
 */
#include "tarvic3/AudioMel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarvic3/Blas.h"
#include "tarvic3/Dft.h"

namespace tarvic3 {
namespace {

// Slaney mel scale constants, each the single-precision value of its exact form:
// 200/3, ln(6.4)/27, and 1000 / (200/3) computed in single precision.
constexpr float kLinearHzPerMel = 66.666664f;
constexpr float kLogStep = 0.068751775f;
constexpr float kMinLogMel = 15.000001f;
constexpr float kMinLogHz = 1000.0f;

// For non-negative values: 13 with multiple 4 gives (13 + 3) / 4 × 4 = 16, 16 stays 16, and
// multiple 1 leaves any value unchanged.
int roundUpToMultiple(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

// createMelFilterbank reads the members fMin and fMax, which are declared before melFilterbank and
// so are already set when it runs. A padTo below 2 becomes 1, which disables frame rounding. If
// Dft::create returns null, the spectra stay zero.
AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : nFFT(nFFT),
      hopLength(hopLength),
      winLength(winLength),
      fMin(0.0f),
      fMax(static_cast<float>(sampleRate) * 0.5f),
      preemph(preemph),
      logFloor(logFloor),
      logFloorMode(logFloorMode),
      padValue(0.0f),
      nMels(nMels),
      padTo(padTo < 2 ? 1 : padTo),
      hannWindow(createHannWindow(winLength, windowPeriodic)),
      melFilterbank(createMelFilterbank(nFFT, nMels, sampleRate, fMin, fMax)),
      fftSetup(Dft::create(nFFT)),
      realOut(static_cast<size_t>(nFFT)),
      imagOut(static_cast<size_t>(nFFT)),
      powerSpectrum(static_cast<size_t>(nFFT / 2 + 1)),
      imagSq(static_cast<size_t>(nFFT / 2 + 1)),
      frame(static_cast<size_t>(nFFT)),
      energies(static_cast<size_t>(nMels)) {
  // Row-major nMels × (nFFT / 2 + 1), the layout and leading dimension that Blas::sgemv receives
  // in computeFrameInPlace.
  melFilterbankFlat.reserve(static_cast<size_t>(nMels) * static_cast<size_t>(nFFT / 2 + 1));
  for (const auto& row : melFilterbank) melFilterbankFlat.insert(melFilterbankFlat.end(), row.begin(), row.end());
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

// Periodic divides the phase by length, symmetric by length − 1: for length 4, periodic gives 0,
// 0.5, 1, 0.5 and symmetric gives 0, 0.75, 0.75, 0.
std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
  std::vector<float> window(static_cast<size_t>(std::max(length, 0)));
  const double denominator = periodic ? length : length - 1;
  for (int i = 0; i < length; ++i) {
    // A one-sample symmetric window divides 0 by 0; it is a single 0 like w[0].
    double phase = denominator > 0 ? 2.0 * std::numbers::pi * i / denominator : 0.0;
    window[static_cast<size_t>(i)] = static_cast<float>(0.5 * (1.0 - std::cos(phase)));
  }
  return window;
}

float AudioMelSpectrogram::hzToMel(float hz) {
  if (hz >= kMinLogHz) return kMinLogMel + std::log(hz / kMinLogHz) / kLogStep;
  return hz / kLinearHzPerMel;
}

float AudioMelSpectrogram::melToHz(float mel) {
  if (mel >= kMinLogMel) return kMinLogHz * std::exp((mel - kMinLogMel) * kLogStep);
  return mel * kLinearHzPerMel;
}

// nMels + 2 edges are spaced evenly in mel and converted back to Hz; filter m rises from edge m to
// a peak at edge m + 1 and falls to edge m + 2. The factor 2 / (upper − lower) gives each triangle
// unit area. Bin j lies at j × sampleRate / nFFT Hz, which is 31.25 Hz steps at 16000 Hz and nFFT
// 512; bins outside a triangle stay 0.
std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int nFFT, int nMels, int sampleRate,
                                                                         float fMin, float fMax) {
  const float melMin = hzToMel(fMin);
  const float melMax = hzToMel(fMax);
  std::vector<float> edges(static_cast<size_t>(nMels + 2));
  for (int i = 0; i < nMels + 2; ++i) {
    edges[static_cast<size_t>(i)] =
        melToHz(static_cast<float>(i) * (melMax - melMin) / static_cast<float>(nMels + 1) + melMin);
  }
  const int bins = nFFT / 2 + 1;
  std::vector<float> binHz(static_cast<size_t>(bins));
  for (int j = 0; j < bins; ++j) {
    binHz[static_cast<size_t>(j)] = static_cast<float>(j) * static_cast<float>(sampleRate) / static_cast<float>(nFFT);
  }
  std::vector<std::vector<float>> bank(static_cast<size_t>(nMels), std::vector<float>(static_cast<size_t>(bins)));
  for (int m = 0; m < nMels; ++m) {
    const float lower = edges[static_cast<size_t>(m)];
    const float center = edges[static_cast<size_t>(m) + 1];
    const float upper = edges[static_cast<size_t>(m) + 2];
    const float norm = 2.0f / (upper - lower);
    auto& row = bank[static_cast<size_t>(m)];
    for (int j = 0; j < bins; ++j) {
      const float f = binHz[static_cast<size_t>(j)];
      if (lower <= f && f < center) {
        row[static_cast<size_t>(j)] = (f - lower) * norm / (center - lower);
      } else if (center <= f && f <= upper) {
        row[static_cast<size_t>(j)] = (upper - f) * norm / (upper - center);
      }
    }
  }
  return bank;
}

// Additive mode shifts every energy, clamped mode only raises the small ones: with logFloor 1 and
// energy 1, additive gives ln 2 and clamped gives 0.
float AudioMelSpectrogram::logOf(float energy) const {
  if (logFloorMode == LogFloorMode::additive) return std::log(energy + logFloor);
  return std::log(std::max(energy, logFloor));
}

// The input is truncated or zero-filled to nFFT samples; the result is |X[k]|² for k = 0 … nFFT /
// 2.
std::vector<float> AudioMelSpectrogram::computePowerSpectrum(std::span<const float> samples) {
  const int bins = nFFT / 2 + 1;
  std::vector<float> power(static_cast<size_t>(bins), 0.0f);
  if (!fftSetup) return power;
  std::vector<float> input(static_cast<size_t>(nFFT), 0.0f);
  std::copy_n(samples.begin(), std::min<size_t>(samples.size(), input.size()), input.begin());
  std::vector<float> re(static_cast<size_t>(bins)), im(static_cast<size_t>(bins));
  fftSetup->forward(input.data(), re.data(), im.data());
  for (int k = 0; k < bins; ++k) {
    power[static_cast<size_t>(k)] = re[static_cast<size_t>(k)] * re[static_cast<size_t>(k)] +
                                    im[static_cast<size_t>(k)] * im[static_cast<size_t>(k)];
  }
  return power;
}

void AudioMelSpectrogram::computePowerSpectrumInPlace() {
  if (!fftSetup) return;  // powerSpectrum keeps its zeros from construction
  fftSetup->forward(frame.data(), realOut.data(), imagOut.data());
  const size_t bins = powerSpectrum.size();
  for (size_t k = 0; k < bins; ++k) powerSpectrum[k] = realOut[k] * realOut[k];
  for (size_t k = 0; k < bins; ++k) imagSq[k] = imagOut[k] * imagOut[k];
  for (size_t k = 0; k < bins; ++k) powerSpectrum[k] += imagSq[k];
}

std::vector<float> AudioMelSpectrogram::applyMelFilterbank(const std::vector<float>& power) const {
  std::vector<float> out(static_cast<size_t>(nMels), 0.0f);
  for (int m = 0; m < nMels; ++m) {
    float sum = 0.0f;
    const auto& row = melFilterbank[static_cast<size_t>(m)];
    for (size_t j = 0; j < row.size(); ++j) sum += row[j] * power[j];
    out[static_cast<size_t>(m)] = sum;
  }
  return out;
}

AudioMelSpectrogram::Nested AudioMelSpectrogram::compute(std::span<const float> audio) {
  const long count = static_cast<long>(audio.size());
  // Division truncates toward zero, so audio shorter than winLength by less than hopLength still
  // gives one frame (300 samples, winLength 400, hopLength 160: −100 / 160 + 1 = 1); the index
  // check below zero-fills past the end.
  const long frames = (count - winLength) / hopLength + 1;
  if (frames <= 0) return {};
  Nested result;
  result.melLength = static_cast<int>(frames);
  result.mel.assign(1, std::vector<std::vector<float>>(static_cast<size_t>(nMels),
                                                       std::vector<float>(static_cast<size_t>(frames))));
  std::vector<float> buffer(static_cast<size_t>(nFFT));
  for (long t = 0; t < frames; ++t) {
    // The window sits at buffer index 0, not centred as in computeFrameInPlace, and the rest of
    // the buffer stays zero.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    for (int j = 0; j < winLength; ++j) {
      const long index = t * hopLength + j;
      if (index < count) buffer[static_cast<size_t>(j)] = audio[static_cast<size_t>(index)] * hannWindow[static_cast<size_t>(j)];
    }
    const auto energy = applyMelFilterbank(computePowerSpectrum(buffer));
    for (int m = 0; m < nMels; ++m) {
      result.mel[0][static_cast<size_t>(m)][static_cast<size_t>(t)] = logOf(energy[static_cast<size_t>(m)]);
    }
  }
  return result;
}

// The signal is placed at offset pad with pad zeros on each side. Pre-emphasis is y[i] = x[i] −
// preemph × x[i − 1], with lastAudioSample serving as x[−1] so that chunks continue each other.
// audio[0] is read, so callers return first on empty audio.
std::vector<float> AudioMelSpectrogram::prepareSignal(std::span<const float> audio, float lastAudioSample,
                                                      int pad) const {
  const size_t count = audio.size();
  std::vector<float> padded(count + 2 * static_cast<size_t>(pad), 0.0f);
  float* out = padded.data() + pad;
  if (preemph == 0.0f) {
    std::copy(audio.begin(), audio.end(), out);
    return padded;
  }
  out[0] = audio[0] - lastAudioSample * preemph;
  for (size_t i = 1; i < count; ++i) out[i] = audio[i] - preemph * audio[i - 1];
  return padded;
}

// Offset (nFFT − winLength) / 2 centres the window in the DFT buffer, 56 for nFFT 512 and
// winLength 400. Near the end the window is cut to what remains. Writing out[m × outStride] lets
// one routine produce band-major output (stride numFrames) or frame-major output (stride 1).
void AudioMelSpectrogram::computeFrameInPlace(const std::vector<float>& padded, long start, float* out,
                                              long outStride) {
  const int offset = (nFFT - winLength) / 2;
  const long available = static_cast<long>(padded.size()) - (start + offset);
  const long length = std::min<long>(available, winLength);
  if (length <= 0) {
    // Nothing of the signal reaches this frame: the spectrum is exactly zero.
    const float floorValue = logOf(0.0f);
    for (int m = 0; m < nMels; ++m) out[m * outStride] = floorValue;
    return;
  }
  // Cleared for each frame because only the windowed span is written below.
  std::fill(frame.begin(), frame.end(), 0.0f);
  const float* source = padded.data() + start + offset;
  float* target = frame.data() + offset;
  for (long j = 0; j < length; ++j) target[j] = source[j] * hannWindow[static_cast<size_t>(j)];
  computePowerSpectrumInPlace();
  Blas::sgemv(nMels, nFFT / 2 + 1, melFilterbankFlat.data(), nFFT / 2 + 1, powerSpectrum.data(), energies.data());
  for (int m = 0; m < nMels; ++m) out[m * outStride] = logOf(energies[static_cast<size_t>(m)]);
}

AudioMelSpectrogram::Flat AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
  if (audio.empty()) return {std::vector<float>(static_cast<size_t>(nMels), 0.0f), 0, 1};
  const int pad = nFFT / 2;
  const auto padded = prepareSignal(audio, lastAudioSample, pad);
  // With 16000 samples, nFFT 512, winLength 400 and hopLength 160, the padded length is 16512 and
  // 16112 / 160 + 1 = 101 frames; padTo 8 makes numFrames 104, and frames 101 to 103 keep
  // padValue.
  const long frames = (static_cast<long>(padded.size()) - winLength) / hopLength + 1;
  const int numFrames = roundUpToMultiple(static_cast<int>(frames), padTo);
  Flat result{std::vector<float>(static_cast<size_t>(nMels) * static_cast<size_t>(numFrames), padValue),
              static_cast<int>(frames), numFrames};
  for (long t = 0; t < frames; ++t) computeFrameInPlace(padded, t * hopLength, result.mel.data() + t, numFrames);
  return result;
}

AudioMelSpectrogram::Flat AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                     float lastAudioSample) {
  return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center, std::nullopt);
}

AudioMelSpectrogram::Flat AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                     float lastAudioSample, PaddingMode paddingMode,
                                                                     std::optional<int> expectedFrameCount) {
  const long count = static_cast<long>(audio.size());
  // prePadded applies no padding and counts whole nFFT frames: 1000 samples, nFFT 512 and
  // hopLength 160 give 488 / 160 + 1 = 4; the max keeps the count from going negative.
  long computed = paddingMode == PaddingMode::center
                      ? (count + 2 * (nFFT / 2) - winLength) / hopLength + 1
                      : std::max<long>(0, (count - nFFT) / hopLength + 1);
  // An expected count overrides the computed one; frames past the signal get truncated windows or
  // logOf(0).
  const long frameCount = expectedFrameCount ? *expectedFrameCount : computed;
  if (audio.empty() || frameCount <= 0) return {std::vector<float>(static_cast<size_t>(nMels), 0.0f), 0, 1};
  const int numFrames = roundUpToMultiple(static_cast<int>(frameCount), padTo);
  // Pre-emphasis still applies in prePadded mode.
  const int pad = paddingMode == PaddingMode::center ? nFFT / 2 : 0;
  const auto padded = prepareSignal(audio, lastAudioSample, pad);
  Flat result{std::vector<float>(static_cast<size_t>(nMels) * static_cast<size_t>(numFrames), padValue),
              static_cast<int>(frameCount), numFrames};
  for (long t = 0; t < frameCount; ++t) {
    computeFrameInPlace(padded, t * hopLength, result.mel.data() + t * nMels, 1);
  }
  return result;
}

}  // namespace tarvic3
