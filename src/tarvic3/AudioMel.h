#pragma once
// Log-mel feature frames of mono float audio: Hann window, forward DFT, power
// spectrum, Slaney-scale area-normalised mel filterbank, natural logarithm.
//
// One instance per stream, used from one thread at a time: the streaming
// computations write the instance's work buffers, which are allocated once.
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tarvic3 {

class Dft;

class AudioMelSpectrogram {
 public:
  enum class PaddingMode { center = 0, prePadded = 1 };
  enum class LogFloorMode { additive = 0, clamped = 1 };

  static constexpr float defaultPreemph = 0.97f;

  struct Nested {
    std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
    int melLength = 0;
  };
  struct Flat {
    std::vector<float> mel;  // nMels × numFrames values
    int melLength = 0;       // frames actually computed
    int numFrames = 0;       // padded frame count that sizes `mel`
  };

  AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength, float preemph, int padTo,
                      float logFloor, LogFloorMode logFloorMode, bool windowPeriodic);
  ~AudioMelSpectrogram();
  AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
  AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

  // Reference path: no padding, no pre-emphasis, window at the start of each
  // DFT buffer, band-major [1][nMels][frames].
  Nested compute(std::span<const float> audio);
  // Centre padding and pre-emphasis, band-major: mel[m × numFrames + t].
  Flat computeFlat(std::span<const float> audio, float lastAudioSample);
  // Frame-major: mel[t × nMels + m].
  Flat computeFlatTransposed(std::span<const float> audio, float lastAudioSample);
  Flat computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                             std::optional<int> expectedFrameCount);

  const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank; }
  const std::vector<float>& getHannWindow() const { return hannWindow; }

  static std::vector<float> createHannWindow(int length, bool periodic);
  static std::vector<std::vector<float>> createMelFilterbank(int nFFT, int nMels, int sampleRate, float fMin,
                                                             float fMax);
  static float hzToMel(float hz);
  static float melToHz(float mel);

  int nMelsCount() const { return nMels; }
  int fftLength() const { return nFFT; }

 private:
  std::vector<float> computePowerSpectrum(std::span<const float> frame);
  void computePowerSpectrumInPlace();
  std::vector<float> applyMelFilterbank(const std::vector<float>& power) const;
  float logOf(float energy) const;
  // Windows padded[start + off …] into `frame`, then spectrum, filterbank and log
  // into out[0 … nMels) with the given stride.
  void computeFrameInPlace(const std::vector<float>& padded, long start, float* out, long outStride);
  std::vector<float> prepareSignal(std::span<const float> audio, float lastAudioSample, int pad) const;

  int nFFT;
  int hopLength;
  int winLength;
  float fMin;
  float fMax;
  float preemph;
  float logFloor;
  LogFloorMode logFloorMode;
  float padValue;
  int nMels;
  int padTo;
  std::vector<float> hannWindow;
  std::vector<std::vector<float>> melFilterbank;
  std::vector<float> melFilterbankFlat;
  std::unique_ptr<Dft> fftSetup;
  std::vector<float> realOut, imagOut;
  std::vector<float> powerSpectrum, imagSq;
  std::vector<float> frame;
  std::vector<float> energies;
};

}  // namespace tarvic3
