// The spectrogram against an independent double-precision computation: a
// direct DFT, the Slaney mel formulas in double, and the framing written out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tarvic3/AudioMel.h"

namespace tarvic3 {
namespace {

using Mel = AudioMelSpectrogram;
// The floor is 2^-24, and ln of it is about -16.6355, the value the pre-padded test expects beyond
// the audio.
const float kFloor = std::ldexp(1.0f, -24);

// The values match the reference's 16000 Hz, 128 bands, 512-point DFT, hop 160 and window 400,
// with the additive log floor. Only preemph and padTo vary between tests.
Mel diarizerMel(float preemph = 0.0f, int padTo = 0) {
  return Mel(16000, 128, 512, 160, 400, preemph, padTo, kFloor, Mel::LogFloorMode::additive, false);
}

// This is the Slaney scale in double precision. It is linear at 200/3 Hz per mel below 1000 Hz (15
// mel) and logarithmic above, at 27 mel per factor of 6.4. For example, 500 Hz gives 7.5 mel and
// 6400 Hz gives 15 + 27 = 42 mel.
double referenceHzToMel(double hz) {
  return hz >= 1000 ? 15.0 + std::log(hz / 1000) / (std::log(6.4) / 27) : hz / (200.0 / 3);
}
// Exact inverse of referenceHzToMel, switching branches at 15 mel.
double referenceMelToHz(double mel) {
  return mel >= 15.0 ? 1000 * std::exp((mel - 15.0) * (std::log(6.4) / 27)) : mel * (200.0 / 3);
}

// Builds nMels triangles from nMels + 2 edges spaced evenly in mel from 0 to the Nyquist
// frequency. Bin j sits at j·sampleRate/nFFT Hz. Each triangle peaks at its centre edge with
// height 2/(upper − lower), so its area over Hz is 1.
std::vector<std::vector<double>> referenceFilterbank(int nFFT, int nMels, int sampleRate) {
  const double melMax = referenceHzToMel(sampleRate / 2.0);
  std::vector<double> edges(static_cast<size_t>(nMels + 2));
  for (int i = 0; i < nMels + 2; ++i) edges[static_cast<size_t>(i)] = referenceMelToHz(i * melMax / (nMels + 1));
  std::vector<std::vector<double>> bank(static_cast<size_t>(nMels), std::vector<double>(static_cast<size_t>(nFFT / 2 + 1)));
  for (int m = 0; m < nMels; ++m) {
    const double lower = edges[static_cast<size_t>(m)], center = edges[static_cast<size_t>(m) + 1],
                 upper = edges[static_cast<size_t>(m) + 2];
    for (int j = 0; j <= nFFT / 2; ++j) {
      const double f = static_cast<double>(j) * sampleRate / nFFT;
      const double rising = (f - lower) / (center - lower), falling = (upper - f) / (upper - center);
      // Outside the triangle one slope is negative, so clamping the smaller slope at 0 zeroes
      // those bins.
      bank[static_cast<size_t>(m)][static_cast<size_t>(j)] = std::max(0.0, std::min(rising, falling)) * 2 / (upper - lower);
    }
  }
  return bank;
}

// Frame-major log-mel frames, all in double with a direct DFT: frame t takes
// signal[t·160 + offset + j] × w[j] into DFT position offset + j.
std::vector<double> referenceLogMel(const std::vector<double>& signal, int frames, int offset) {
  // Offset 56 centres the 400-sample window in the 512-point frame, since 56 + 400 + 56 = 512.
  // Positions the window does not reach stay zero.
  const int nFFT = 512, hop = 160, win = 400, bins = 257, bands = 128;
  const auto bank = referenceFilterbank(nFFT, bands, 16000);
  std::vector<double> out;
  for (int t = 0; t < frames; ++t) {
    std::vector<double> frame(nFFT, 0.0);
    for (int j = 0; j < win; ++j) {
      const size_t index = static_cast<size_t>(t * hop + offset + j);
      // This is the symmetric Hann window: dividing by win − 1 makes w zero at both j = 0 and j =
      // 399.
      const double w = 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (win - 1)));
      // Samples past the end of the signal stay zero.
      if (index < signal.size()) frame[static_cast<size_t>(offset + j)] = signal[index] * w;
    }
    std::vector<double> power(bins);
    for (int k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      // A direct DFT for each bin, computed with no FFT at all.
      for (int n = 0; n < nFFT; ++n) {
        re += frame[static_cast<size_t>(n)] * std::cos(2 * std::numbers::pi * k * n / nFFT);
        im -= frame[static_cast<size_t>(n)] * std::sin(2 * std::numbers::pi * k * n / nFFT);
      }
      power[static_cast<size_t>(k)] = re * re + im * im;
    }
    for (int m = 0; m < bands; ++m) {
      double energy = 0;
      for (int k = 0; k < bins; ++k) energy += bank[static_cast<size_t>(m)][static_cast<size_t>(k)] * power[static_cast<size_t>(k)];
      // Additive floor: ln(energy + 2^-24), matching kFloor and LogFloorMode::additive.
      out.push_back(std::log(energy + std::ldexp(1.0, -24)));
    }
  }
  return out;
}

// Centred on t·160 with 256 zeros each side, after pre-emphasis.
std::vector<double> referenceCentredFrames(const std::vector<float>& audio, float last, double preemph) {
  // Putting 256 zeros before the audio makes frame t's 512-sample span start at t·160 in the
  // padded signal, centred on audio sample t·160. Pre-emphasis uses last as the sample before the
  // first.
  std::vector<double> padded(audio.size() + 512, 0.0);
  for (size_t i = 0; i < audio.size(); ++i) padded[256 + i] = audio[i] - preemph * (i == 0 ? last : audio[i - 1]);
  // This frame count keeps every 400-sample window inside the padded signal. For example, 4000
  // samples give (4512 − 400)/160 + 1 = 26 frames.
  return referenceLogMel(padded, static_cast<int>((padded.size() - 400) / 160 + 1), 56);
}

double worstDifference(const std::vector<float>& actual, const std::vector<double>& expected) {
  double worst = 0;
  // actual must hold at least expected.size() values. The callers assert or build matching sizes
  // first.
  for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(actual[i] - expected[i]));
  return worst;
}

// Broadband content, so that every band holds energy far above float rounding.
std::vector<float> noiseAndTone(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> audio(count);
  // Gaussian noise with standard deviation 0.1 plus a 440 Hz sine at amplitude 0.3. The fixed seed
  // makes each run repeatable.
  for (size_t i = 0; i < count; ++i) audio[i] = noise(random) + 0.3f * std::sin(2 * std::numbers::pi_v<float> * 440.0f * i / 16000.0f);
  return audio;
}

TEST(MelWindow, SymmetricAndPeriodicHannShapes) {
  const auto symmetric = Mel::createHannWindow(400, false);
  ASSERT_EQ(symmetric.size(), 400u);
  EXPECT_EQ(symmetric[0], 0.0f);
  EXPECT_NEAR(symmetric[399], 0.0f, 1e-7);
  // With 400 points the symmetric peak falls between indices 199 and 200, so the two are equal and
  // both below 1.
  EXPECT_FLOAT_EQ(symmetric[199], symmetric[200]);
  EXPECT_LT(symmetric[199], 1.0f);
  EXPECT_GT(symmetric[199], symmetric[198]);

  const auto periodic = Mel::createHannWindow(400, true);
  EXPECT_EQ(periodic[0], 0.0f);
  // A periodic window of length 400 reaches its peak of exactly 1 at index 200.
  EXPECT_FLOAT_EQ(periodic[200], 1.0f);
  EXPECT_TRUE(Mel::createHannWindow(0, true).empty());
}

TEST(MelScale, SinglePrecisionSlaneyConstants) {
  EXPECT_EQ(Mel::hzToMel(1000.0f), 15.000001f);  // not 15: 1000 / 66.666664 in single precision
  EXPECT_EQ(Mel::hzToMel(500.0f), 500.0f / 66.666664f);
  EXPECT_EQ(Mel::melToHz(15.000001f), 1000.0f);
  for (float hz : {0.0f, 300.0f, 999.0f, 1000.0f, 2500.0f, 8000.0f}) {
    // The round trip must hold within 0.1 % (or 1e-3 Hz below 1 Hz), and the single-precision
    // value must be within 1e-4 mel of the double formula.
    EXPECT_NEAR(Mel::melToHz(Mel::hzToMel(hz)), hz, 1e-3f * std::max(1.0f, hz)) << hz;
    EXPECT_NEAR(Mel::hzToMel(hz), referenceHzToMel(hz), 1e-4) << hz;
  }
}

TEST(MelFilterbank, MatchesDoublePrecisionSlaneyTriangles) {
  const auto bank = Mel::createMelFilterbank(512, 128, 16000, 0.0f, 8000.0f);
  const auto reference = referenceFilterbank(512, 128, 16000);
  ASSERT_EQ(bank.size(), 128u);
  for (size_t m = 0; m < bank.size(); ++m) {
    ASSERT_EQ(bank[m].size(), 257u);
    double area = 0;
    for (size_t j = 0; j < 257; ++j) {
      // The triangle heights are about 2/(upper − lower) Hz⁻¹: compare relative to the row's peak.
      EXPECT_NEAR(bank[m][j], reference[m][j], 2e-4 * *std::max_element(reference[m].begin(), reference[m].end()))
          << "band " << m << " bin " << j;
      // 31.25 Hz is the bin spacing, 16000/512, so weight times spacing summed over bins
      // approximates each triangle's area.
      area += bank[m][j] * 31.25;
    }
    // Area-normalised, not sum-normalised: wide bands integrate to about 1 Hz·Hz⁻¹.
    if (m >= 100) {
      EXPECT_NEAR(area, 1.0, 0.1) << m;
    }
  }
  double firstRowSum = 0;
  for (float w : bank[0]) firstRowSum += w;
  // The plain sum of row 0 is far from 1, which rules out sum normalisation.
  EXPECT_GT(std::abs(firstRowSum - 1.0), 0.01);
}

TEST(MelFilterbank, BinOnABandCentreTakesTheFallingSlopeAtFullHeight) {
  // 1200 Hz sampling and 3 bands keep every edge in the linear part of the
  // scale; look for bins that land exactly on a centre.
  int onCentre = 0;
  for (int nFFT : {12, 24, 48, 96}) {
    // At 1200 Hz the Nyquist frequency of 600 Hz lies below 1000 Hz, so melMax is 9 mel. The edges
    // then fall every 2.25 mel, about 150 Hz apart.
    const int sampleRate = 1200, nMels = 3;
    const auto bank = Mel::createMelFilterbank(nFFT, nMels, sampleRate, 0.0f, 600.0f);
    const float melMax = Mel::hzToMel(600.0f);
    for (int m = 0; m < nMels; ++m) {
      auto edge = [&](int i) { return Mel::melToHz(static_cast<float>(i) * melMax / static_cast<float>(nMels + 1)); };
      const float lower = edge(m), center = edge(m + 1), upper = edge(m + 2);
      for (int j = 0; j <= nFFT / 2; ++j) {
        const float f = static_cast<float>(j) * static_cast<float>(sampleRate) / static_cast<float>(nFFT);
        // Exact float equality selects only bins that land on a centre. There the rising and
        // falling slopes both equal 1, and the weight must be the full height 2/(upper − lower).
        if (f == center) {
          ++onCentre;
          EXPECT_EQ(bank[static_cast<size_t>(m)][static_cast<size_t>(j)], 2.0f / (upper - lower));
        }
      }
    }
  }
  // Fails if no bin ever landed exactly on a centre, which would otherwise let the test pass
  // without checking anything.
  EXPECT_GT(onCentre, 0);
}

TEST(MelCompute, FramesFromTheStartWithoutPadding) {
  auto mel = diarizerMel();
  // Frames start at sample 0 with no centring, and 200 samples yield no frame at all.
  EXPECT_EQ(mel.compute(std::vector<float>(300, 0.1f)).melLength, 1);  // fewer than 400 but more than 240
  const auto none = mel.compute(std::vector<float>(200, 0.1f));
  EXPECT_EQ(none.melLength, 0);
  EXPECT_TRUE(none.mel.empty());

  const auto audio = noiseAndTone(700, 3);
  const auto result = mel.compute(audio);
  ASSERT_EQ(result.melLength, 2);  // (700 − 400) / 160 + 1
  ASSERT_EQ(result.mel.size(), 1u);
  ASSERT_EQ(result.mel[0].size(), 128u);
  // Offset 0 puts the window at the start of the DFT frame and leaves the last 112 positions zero,
  // matching uncentred framing.
  const auto reference = referenceLogMel(std::vector<double>(audio.begin(), audio.end()), 2, 0);
  std::vector<float> frameMajor;
  for (int t = 0; t < 2; ++t) {
    // compute returns mel[0][band][frame], and this loop reorders it frame-major to match the
    // reference.
    for (size_t m = 0; m < 128; ++m) frameMajor.push_back(result.mel[0][m][static_cast<size_t>(t)]);
  }
  EXPECT_LT(worstDifference(frameMajor, reference), 1e-3);
}

TEST(MelComputeFlatTransposed, MatchesTheDoublePrecisionReference) {
  auto mel = diarizerMel(0.97f);
  const auto audio = noiseAndTone(4000, 7);
  const float last = 0.25f;
  // last stands before the first audio sample for the first pre-emphasis step.
  const auto result = mel.computeFlatTransposed(audio, last);
  const auto reference = referenceCentredFrames(audio, last, 0.97);
  // Centred framing gives (4000 + 512 − 400)/160 + 1 = 26 frames.
  ASSERT_EQ(result.melLength, (4000 + 512 - 400) / 160 + 1);
  ASSERT_EQ(result.numFrames, result.melLength);
  ASSERT_EQ(result.mel.size(), reference.size());
  // Float DFT and filterbank against double: 1e-3 in the log domain is 0.1 % in energy.
  EXPECT_LT(worstDifference(result.mel, reference), 1e-3);
}

TEST(MelComputeFlat, IsTheBandMajorLayoutOfTheSameFrames) {
  auto flat = diarizerMel(0.97f);
  auto transposed = diarizerMel(0.97f);
  const auto audio = noiseAndTone(2000, 11);
  const auto a = flat.computeFlat(audio, 0.1f);
  const auto b = transposed.computeFlatTransposed(audio, 0.1f);
  ASSERT_EQ(a.melLength, b.melLength);
  for (int t = 0; t < a.melLength; ++t) {
    // computeFlat stores band m of frame t at m·numFrames + t, and computeFlatTransposed stores it
    // at t·128 + m. The values must match exactly.
    for (int m = 0; m < 128; ++m) ASSERT_EQ(a.mel[static_cast<size_t>(m * a.numFrames + t)], b.mel[static_cast<size_t>(t * 128 + m)]);
  }
}

TEST(MelComputeFlat, EmptyAudioAndPaddingToAMultiple) {
  auto mel = diarizerMel(0.97f);
  const auto empty = mel.computeFlat({}, 0.0f);
  // Empty audio still yields one all-zero band-major column, with melLength 0 and numFrames 1.
  EXPECT_EQ(empty.mel, std::vector<float>(128, 0.0f));
  EXPECT_EQ(empty.melLength, 0);
  EXPECT_EQ(empty.numFrames, 1);
  const auto emptyTransposed = mel.computeFlatTransposed({}, 0.0f);
  EXPECT_EQ(emptyTransposed.melLength, 0);
  EXPECT_EQ(emptyTransposed.numFrames, 1);

  // 640 samples centred: (640 + 512 − 400) / 160 + 1 = 5 frames.
  const auto audio = noiseAndTone(640, 5);
  // padTo 0 and 1 leave 5 frames, while padTo 4 rounds numFrames up to 8 and melLength stays 5.
  for (int padTo : {0, 1}) EXPECT_EQ(diarizerMel(0.97f, padTo).computeFlat(audio, 0).numFrames, 5);
  auto padded = diarizerMel(0.97f, 4);
  const auto band = padded.computeFlat(audio, 0);
  EXPECT_EQ(band.melLength, 5);
  EXPECT_EQ(band.numFrames, 8);
  const auto frame = padded.computeFlatTransposed(audio, 0);
  EXPECT_EQ(frame.numFrames, 8);
  for (int m = 0; m < 128; ++m) {
    for (int t = 5; t < 8; ++t) {
      // Padding frames 5 to 7 are zero in both layouts, while the last real frame, 4, is not.
      EXPECT_EQ(band.mel[static_cast<size_t>(m * 8 + t)], 0.0f);
      EXPECT_EQ(frame.mel[static_cast<size_t>(t * 128 + m)], 0.0f);
    }
    EXPECT_NE(band.mel[static_cast<size_t>(m * 8 + 4)], 0.0f);
  }
}

TEST(MelComputeFlatTransposed, PrePaddedFramesBeyondTheAudioAreAtTheFloor) {
  auto mel = diarizerMel();
  const auto audio = noiseAndTone(16000, 13);  // covers (16000 − 512) / 160 + 1 = 97 frames
  // prePadded with an expected count of 1056 forces exactly that many frames, even though the
  // audio covers only 97.
  const auto result = mel.computeFlatTransposed(audio, 0.0f, Mel::PaddingMode::prePadded, 1056);
  ASSERT_EQ(result.melLength, 1056);
  ASSERT_EQ(result.mel.size(), 1056u * 128);
  const float floorValue = std::log(kFloor);
  EXPECT_NEAR(floorValue, -16.635532f, 1e-5f);
  // Frames from 100 on lie past the audio and must equal ln(kFloor) exactly.
  for (int t = 100; t < 1056; ++t) {
    for (int m = 0; m < 128; ++m) ASSERT_EQ(result.mel[static_cast<size_t>(t * 128 + m)], floorValue) << t;
  }
  // A frame well inside the audio has energy far above the floor.
  EXPECT_GT(result.mel[50 * 128 + 10], -5.0f);
  // Without an expected count, pre-padded frames need a whole 512-sample span.
  EXPECT_EQ(mel.computeFlatTransposed(audio, 0.0f, Mel::PaddingMode::prePadded, std::nullopt).melLength, 97);
}

TEST(MelLogFloor, AdditiveAndClampedModes) {
  Mel additive(16000, 128, 512, 160, 400, 0.0f, 0, 1e-3f, Mel::LogFloorMode::additive, false);
  Mel clamped(16000, 128, 512, 160, 400, 0.0f, 0, 1e-3f, Mel::LogFloorMode::clamped, false);
  const std::vector<float> silence(1000, 0.0f);
  // On silence both modes give ln(floor), because ln(0 + f) and ln(max(0, f)) agree.
  EXPECT_FLOAT_EQ(additive.computeFlatTransposed(silence, 0).mel[0], std::log(1e-3f));
  EXPECT_FLOAT_EQ(clamped.computeFlatTransposed(silence, 0).mel[0], std::log(1e-3f));
  const auto loud = noiseAndTone(1000, 17);
  const auto a = additive.computeFlatTransposed(loud, 0);
  const auto c = clamped.computeFlatTransposed(loud, 0);
  // Far above the floor: ln(x + f) and ln(max(x, f)) differ by about f / x.
  EXPECT_NEAR(a.mel[3 * 128 + 20], c.mel[3 * 128 + 20], 1e-3);
  // The additive form is strictly larger because it adds f to an energy that is already above f.
  EXPECT_GT(a.mel[3 * 128 + 20], c.mel[3 * 128 + 20]);
}

}  // namespace
}  // namespace tarvic3
