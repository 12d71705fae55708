// The reference model on the generated models directory: the runtime contract,
// side files that agree with each other, manifest checks, and speaker columns
// that stay with their voice across chunks and cache compressions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <set>

#include "Fixtures.h"
#include "tarvic3/Blas.h"
#include "tarvic3/ReferenceModel.h"
#include "tarvic3/SoundClasses.h"
#include "tarvic3/Tarvic3Diarizer.h"

namespace tarvic3 {
namespace {

const Tarvic3Config& preset() { return Tarvic3Config::c128SplitW8A8(); }
const std::filesystem::path shippedModels() { return std::filesystem::path(ORVIK_BINARY_DIR) / "models"; }

nlohmann::json shippedManifest() {
  std::ifstream in(shippedModels() / preset().modelFileName / ModelRuntimes::manifestFileName);
  return nlohmann::json::parse(in);
}

// A steady voiced sound: harmonics of f0 shaped by two formants, with a
// syllable-rate swell so that it is not a pure tone.
void appendVoice(std::vector<float>& audio, float f0, float formant1, float formant2, double seconds) {
  const size_t count = static_cast<size_t>(seconds * 16000);
  const size_t begin = audio.size();
  audio.resize(begin + count, 0.0f);
  for (int k = 1; k * f0 < 7000.0f; ++k) {
    const float f = static_cast<float>(k) * f0;
    const float gain = std::exp(-std::pow((f - formant1) / 300.0f, 2.0f)) +
                       0.5f * std::exp(-std::pow((f - formant2) / 400.0f, 2.0f)) + 0.02f;
    for (size_t i = 0; i < count; ++i) {
      const float t = static_cast<float>(i) / 16000.0f;
      audio[begin + i] += 0.05f * gain * std::sin(2 * std::numbers::pi_v<float> * f * t);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / 16000.0f;
    audio[begin + i] *= 0.7f + 0.3f * std::sin(2 * std::numbers::pi_v<float> * 3.0f * t);
  }
}

TEST(ReferenceModel, HonoursTheRuntimeContract) {
  auto models = Tarvic3Models::load(preset(), shippedModels(), ComputeUnits::all);
  std::vector<float> audio(16000, 0.0f);
  appendVoice(audio, 120.0f, 600.0f, 1700.0f, 9.0);
  AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 0, std::ldexp(1.0f, -24),
                          AudioMelSpectrogram::LogFloorMode::additive, false);
  auto chunk = mel.computeFlatTransposed(audio, 0.0f).mel;
  const int frames = static_cast<int>(chunk.size() / 128);
  chunk.resize(static_cast<size_t>(preset().chunkMelFrames()) * 128, 0.0f);

  const Tarvic3StreamingState empty(preset());
  const auto output = models.runSplit(chunk, frames, empty, preset());
  ASSERT_EQ(output.predictions.size(), 436u * 8);
  ASSERT_EQ(output.highResPredictions.size(), 3488u * 8);
  const int valid = output.chunkLength;
  for (size_t i = 0; i < output.highResPredictions.size(); ++i) {
    const float p = output.highResPredictions[i];
    ASSERT_TRUE(p >= 0.0f && p <= 1.0f) << i;
    if (static_cast<int>(i / 64) >= valid) {
      ASSERT_EQ(p, 0.0f) << "padding row " << i / 64;
    }
  }
  // The leading second is silence, the rest one voice in one column.
  auto active = [&](int frame) {
    std::vector<int> columns;
    for (int s = 0; s < 8; ++s) {
      if (output.highResPredictions[static_cast<size_t>(frame * 8 + s)] > 0.5f) columns.push_back(s);
    }
    return columns;
  };
  EXPECT_THAT(active(50), ::testing::IsEmpty());
  EXPECT_THAT(active(300), ::testing::ElementsAre(0));
  EXPECT_THAT(active(900), ::testing::ElementsAre(0));

  // Without offered backings the outputs come back as float32 arrays of their own.
  auto model = ModelRuntimes::load(shippedModels() / preset().modelFileName, ComputeUnits::all);
  const FeatureMap inputs = {{"packed", std::make_shared<MultiArray>(models.packedArray())},
                             {"attn_bias", std::make_shared<MultiArray>(models.attnBiasArray())},
                             {"output_mask", std::make_shared<MultiArray>(models.outputMaskArray())}};
  const auto own = model->predict(inputs, {});
  ASSERT_EQ(own.at("speaker_preds")->shape(), (std::vector<long>{1, 436, 8}));
  ASSERT_EQ(own.at("speaker_preds_10ms")->shape(), (std::vector<long>{1, 3488, 8}));
  // The offered backings are float16: equal within its precision.
  EXPECT_THAT(Tarvic3Models::floats(*own.at("speaker_preds_10ms")),
              ::testing::Pointwise(::testing::FloatNear(1e-3f), output.highResPredictions));
}

// The cache's silence rows must be recognisable: no audio, from digital
// silence to every band at an impossible +30, projects to their energy.
TEST(ReferenceModel, SilenceRowsAreOutOfReachOfAudio) {
  auto models = Tarvic3Models::load(preset(), shippedModels(), ComputeUnits::all);
  const auto parameters = ReferenceModel::Parameters::fromJson(shippedManifest()["parameters"]);
  const auto& silence = models.silenceEmbedding();
  for (const float level : {-16.635532f, 30.0f}) {
    SCOPED_TRACE(level);
    const std::vector<float> chunk(static_cast<size_t>(preset().chunkMelFrames()) * 128, level);
    const auto output = models.runSplit(chunk, preset().chunkMelFrames(), Tarvic3StreamingState(preset()), preset());
    for (int frame = 0; frame < 8; ++frame) {
      const size_t energy = static_cast<size_t>(frame * parameters.frameFeatures + parameters.energyFeature);
      EXPECT_LT(output.chunkEmbeddings[energy], silence[energy] / 100) << frame;
    }
  }
  // A packed input of silence rows alone has no speaker.
  Tarvic3StreamingState state(preset());
  for (int r = 0; r < 9; ++r) std::copy(silence.begin(), silence.end(), state.spkcache.begin() + r * 512);
  state.spkcacheLength = 9;
  state.spkcacheCompressed = true;
  const std::vector<float> quiet(static_cast<size_t>(preset().chunkMelFrames()) * 128, -16.635532f);
  const auto output = models.runSplit(quiet, preset().chunkMelFrames(), state, preset());
  EXPECT_THAT(output.highResPredictions, ::testing::Each(::testing::Le(0.5f)));
}

std::vector<float> learnedTransform() {
  std::ifstream in(std::filesystem::path(ORVIK_SOURCE_DIR) / "tools/tarvic3-refmodel/learned-voices.json");
  return nlohmann::json::parse(in)["speaker_transform"].get<std::vector<float>>();
}

TEST(ReferenceModel, GeneratorIsDeterministic) {
  testing::TempDir dir;
  const auto parameters = ReferenceModel::Parameters::fromJson(shippedManifest()["parameters"]);
  ReferenceModel::writeDirectory(dir.path(), preset().modelFileName, parameters);
  for (const char* file : {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}) {
    std::ifstream a(dir.path() / file, std::ios::binary), b(shippedModels() / file, std::ios::binary);
    const std::string left((std::istreambuf_iterator<char>(a)), {}), right((std::istreambuf_iterator<char>(b)), {});
    EXPECT_TRUE(left == right) << file;
  }
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "learnable_sil_emb.bin"), 2048u);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "pre_encode_proj_t.bin"), 2097152u);
}

// The learned speaker transform is folded into the projection: the speaker
// features of a cepstral frame come out as T times those without it, the
// energy and the pitch bands of the other frames unchanged.
TEST(ReferenceModel, ProjectionAppliesTheSpeakerTransform) {
  const auto parameters = ReferenceModel::Parameters::fromJson(shippedManifest()["parameters"]);
  const auto transform = learnedTransform();
  const auto dims = static_cast<size_t>(parameters.speakerFeatureEnd - parameters.speakerFeatureBegin);
  ASSERT_EQ(transform.size(), dims * dims);
  const auto plain = ReferenceModel::projection(parameters);
  const auto learned = ReferenceModel::projection(parameters, transform);
  std::vector<float> stack(1024);
  for (size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * 5.0);
  auto project = [&](const std::vector<float>& weights) {
    std::vector<double> row(512, 0.0);
    for (size_t in = 0; in < 1024; ++in) {
      for (size_t out = 0; out < 512; ++out) row[out] += stack[in] * weights[in * 512 + out];
    }
    return row;
  };
  const auto before = project(plain), after = project(learned);
  const auto width = static_cast<size_t>(parameters.frameFeatures);
  for (size_t frame = 0; frame < 8; ++frame) {
    SCOPED_TRACE(frame);
    const size_t base = frame * width;
    EXPECT_NEAR(after[base + static_cast<size_t>(parameters.energyFeature)],
                before[base + static_cast<size_t>(parameters.energyFeature)], 1e-3);
    for (size_t i = 0; i < dims; ++i) {
      const size_t at = base + static_cast<size_t>(parameters.speakerFeatureBegin) + i;
      double expected = before[at];
      if (frame % 2 == 0) {
        expected = 0;
        for (size_t j = 0; j < dims; ++j) {
          expected += transform[i * dims + j] * before[base + static_cast<size_t>(parameters.speakerFeatureBegin) + j];
        }
      }
      ASSERT_NEAR(after[at], expected, 1e-3 * (1 + std::abs(expected))) << "feature " << i;
    }
  }
}

TEST(ReferenceModel, RefusesIncompleteOrInvalidParameters) {
  const struct {
    const char* key;
    nlohmann::json value;  // null removes the key
    const char* message;
  } cases[] = {
      {"merge_distance", nullptr, "\"merge_distance\" is missing"},
      {"speech_threshold", "loud", "\"speech_threshold\" has the wrong type"},
      {"frame_features", 32, "\"frame_features\" must be a whole number in [64, 64]"},
      {"speaker_features", {0, 80}, "\"speaker_features\" must be a whole number in [0, 64]"},
      {"speaker_features", {0}, "\"speaker_features\" must be a pair of numbers"},
      {"energy_bands", {10, 10}, "\"energy_bands\" must be [first, end) with first < end"},
      {"speech_frames_per_row", 9, "\"speech_frames_per_row\" must be a whole number in [1, 8]"},
      {"active_probability", 0.5, "\"active_probability\" must be in (0.5, 1]"},
      {"silence_marker", 30.0, "\"silence_marker\" must be a number in [1000, 1e+06]"},
      {"band_features", 64, "\"band_features\" must be a whole number in [0, 63]"},
      {"pitch_range", {400, 60}, "\"pitch_range\" must be [low, high) Hz with low < high"},
      // Values that would make one prediction run for minutes or overflow a count.
      {"refine_iterations", 1e9, "\"refine_iterations\" must be a whole number in [0, 20]"},
      {"context_rows", 1e12, "\"context_rows\" must be a whole number in [0, 1000]"},
      {"min_cluster_rows", 2.5, "\"min_cluster_rows\" must be a whole number"},
      {"pitch_step", 1.0, "\"pitch_step\" must be a number in [1.001, 2]"},
      {"new_speaker_distance", -1.0, "\"new_speaker_distance\" must be a number in [0, 1e+06]"},
      {"noise_quantile", 1.5, "\"noise_quantile\" must be a number in [0, 1]"},
      {"speech_margin", nullptr, "\"speech_margin\" is missing"},
      {"context_gap_rows", 1e9, "\"context_gap_rows\" must be a whole number in [0, 1000]"},
      {"voice_scale", 3, "\"voice_scale\" must be a whole number in [0, 2]"},
      {"cluster_context_rows", 1e9, "\"cluster_context_rows\" must be a whole number in [0, 1000]"},
      {"short_run_rows", -1, "\"short_run_rows\" must be a whole number in [0, 1000]"},
      {"sound_classes", 65, "\"sound_classes\" must be a whole number in [0, 64]"},
      {"class_dims", 64, "\"class_dims\" must be a whole number in [1, 63]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto manifest = shippedManifest();
    if (c.value.is_null()) manifest["parameters"].erase(c.key);
    else manifest["parameters"][c.key] = c.value;
    try {
      ReferenceModel::makeRuntime()->load("m", manifest, ComputeUnits::all);
      ADD_FAILURE() << "accepted";
    } catch (const ModelError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
    }
  }
  auto manifest = shippedManifest();
  manifest.erase("parameters");
  EXPECT_THROW(ReferenceModel::makeRuntime()->load("m", manifest, ComputeUnits::all), ModelError);
}

std::vector<float> diarizeAll(const std::vector<float>& audio,
                              const std::filesystem::path& models = shippedModels()) {
  Tarvic3Diarizer diarizer(preset(), Tarvic3Models::load(preset(), models, ComputeUnits::all));
  diarizer.appendAudio(audio);
  std::vector<float> probabilities;
  for (const auto& result : diarizer.processBufferedAudio()) {
    probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
  }
  for (const auto& result : diarizer.finishStream()) {
    probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
  }
  return probabilities;
}

// The column most active over [from, to) seconds, and how many frames it has.
std::pair<int, int> dominantColumn(const std::vector<float>& probabilities, double from, double to) {
  std::vector<int> frames(8, 0);
  for (int t = static_cast<int>(from * 100); t < static_cast<int>(to * 100); ++t) {
    for (int s = 0; s < 8; ++s) frames[static_cast<size_t>(s)] += probabilities[static_cast<size_t>(t * 8 + s)] > 0.5f;
  }
  const auto best = std::max_element(frames.begin(), frames.end());
  return {static_cast<int>(best - frames.begin()), *best};
}

// Over a steady hiss above the fixed speech threshold, the threshold
// relative to the recording's noise floor keeps the hiss out and the voice in.
TEST(ReferenceModel, SpeechStandsAboveTheNoiseFloor) {
  std::vector<float> audio(16000 * 3, 0.0f);
  appendVoice(audio, 150.0f, 600.0f, 1700.0f, 4.0);
  audio.resize(audio.size() + 16000 * 3, 0.0f);
  std::minstd_rand random(7);
  std::uniform_real_distribution<float> hiss(-0.004f, 0.004f);
  for (auto& sample : audio) sample += hiss(random);

  const struct {
    float margin;
    bool hissIsSpeech;
  } cases[] = {{0.0f, true}, {1.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.margin);
    testing::TempDir dir;
    auto json = shippedManifest()["parameters"];
    json["speech_threshold"] = -16.3;
    json["speech_margin"] = c.margin;
    ReferenceModel::writeDirectory(dir.path(), preset().modelFileName, ReferenceModel::Parameters::fromJson(json));
    const auto probabilities = diarizeAll(audio, dir.path());
    EXPECT_GT(dominantColumn(probabilities, 3.2, 6.8).second, 300);
    for (const double from : {0.5, 7.5}) {
      const int hissFrames = dominantColumn(probabilities, from, from + 2.0).second;
      if (c.hissIsSpeech) EXPECT_GT(hissFrames, 150) << from;
      else EXPECT_LT(hissFrames, 10) << from;
    }
  }
}

// Same vocal tract, an octave apart: the pitch alone tells the two apart.
TEST(ReferenceModel, PitchSeparatesVoicesOfOneTimbre) {
  std::vector<float> audio(8000, 0.0f);
  for (int i = 0; i < 4; ++i) {
    appendVoice(audio, i % 2 == 0 ? 110.0f : 220.0f, 700.0f, 1800.0f, 3.0);
    audio.resize(audio.size() + 8000, 0.0f);
  }
  const auto probabilities = diarizeAll(audio);
  std::vector<int> columns;
  for (int i = 0; i < 4; ++i) {
    const double start = 0.5 + i * 3.5;
    const auto [column, frames] = dominantColumn(probabilities, start + 0.2, start + 2.8);
    EXPECT_GT(frames, 230) << "turn " << i;
    columns.push_back(column);
  }
  EXPECT_EQ(columns[0], columns[2]);
  EXPECT_EQ(columns[1], columns[3]);
  EXPECT_NE(columns[0], columns[1]);
}

// One voice saying isolated syllables: a different vowel every 0.25 s, with
// pauses between. One syllable's vector describes its vowel more than the
// voice; pooled with its neighbours across the pauses, it is one voice.
TEST(ReferenceModel, IsolatedSyllablesOfOneVoiceAreOneSpeaker) {
  const float vowels[][2] = {{300, 2300}, {700, 1200}, {500, 1800}, {350, 800}, {650, 1000}};
  std::vector<float> audio(8000, 0.0f);
  for (int i = 0; i < 40; ++i) {
    const auto& vowel = vowels[i % 5];
    appendVoice(audio, 125.0f + static_cast<float>(i % 3) * 5.0f, vowel[0], vowel[1], 0.25);
    audio.resize(audio.size() + 6400, 0.0f);
  }
  const auto probabilities = diarizeAll(audio);
  std::vector<int> frames(8, 0);
  for (size_t i = 0; i < probabilities.size(); ++i) frames[i % 8] += probabilities[i] > 0.5f;
  const auto speaking = std::count_if(frames.begin(), frames.end(), [](int f) { return f > 0; });
  EXPECT_EQ(speaking, 1) << ::testing::PrintToString(frames);
  EXPECT_GT(*std::max_element(frames.begin(), frames.end()), 700);
}

// A new voice whose first two runs sound unlike each other opens two small
// clusters, each too small to stand for a voice alone. Both lie far from
// the voice already there, so together they are the new voice; dissolved,
// their rows would go to the first voice's column.
TEST(ReferenceModel, FirstRunsOfANewVoiceAreKeptTogether) {
  std::vector<float> audio(8000, 0.0f);
  appendVoice(audio, 110.0f, 500.0f, 1500.0f, 10.5);  // both runs of the new voice then fall into the second chunk
  const double firstRun = static_cast<double>(audio.size()) / 16000 + 0.5;
  audio.resize(audio.size() + 8000, 0.0f);
  appendVoice(audio, 220.0f, 300.0f, 2300.0f, 1.8);
  audio.resize(audio.size() + 8000, 0.0f);
  const double secondRun = static_cast<double>(audio.size()) / 16000;
  appendVoice(audio, 330.0f, 750.0f, 1100.0f, 1.8);
  audio.resize(audio.size() + 8000, 0.0f);

  const struct {
    double gatherDistance;
    bool newVoiceFound;
  } cases[] = {{0.0, false}, {50.0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gatherDistance);
    testing::TempDir dir;
    auto json = shippedManifest()["parameters"];
    json["gather_distance"] = c.gatherDistance;
    ReferenceModel::writeDirectory(dir.path(), preset().modelFileName, ReferenceModel::Parameters::fromJson(json));
    const auto probabilities = diarizeAll(audio, dir.path());
    const int first = dominantColumn(probabilities, 1.0, 10.5).first;
    for (const double start : {firstRun, secondRun}) {
      const auto [column, frames] = dominantColumn(probabilities, start + 0.2, start + 1.6);
      EXPECT_GT(frames, 120) << start;
      EXPECT_EQ(column != first, c.newVoiceFound) << start;
    }
  }
}

// Two voices taking turns for 48 s: five chunks, the cache compressed from the
// third on. Every turn of a voice must come out in that voice's column, also
// the turn at 40.8 s that crosses into the last, shorter chunk. The 0.6 s
// pauses between turns are within the reach of the pooled voice vectors:
// continuous speech must not pool across them into the other voice.
TEST(ReferenceModel, ColumnsStayWithTheirVoiceAcrossChunks) {
  struct Turn {
    int voice;
    double start, end;
  };
  std::vector<float> audio(8000, 0.0f);
  std::vector<Turn> turns;
  for (int i = 0; i < 15; ++i) {
    const int voice = i % 3 == 2 ? 0 : i % 2;  // not strictly alternating
    const double start = static_cast<double>(audio.size()) / 16000;
    if (voice == 0) appendVoice(audio, 110.0f, 500.0f, 1500.0f, 2.5);
    else appendVoice(audio, 220.0f, 850.0f, 2500.0f, 2.5);
    turns.push_back({voice, start, static_cast<double>(audio.size()) / 16000});
    audio.resize(audio.size() + 9600, 0.0f);
  }

  Tarvic3Diarizer diarizer(preset(), Tarvic3Models::load(preset(), shippedModels(), ComputeUnits::all));
  std::vector<float> probabilities;
  for (size_t at = 0; at < audio.size(); at += 16000) {
    diarizer.appendAudio(std::span<const float>(audio).subspan(at, std::min<size_t>(16000, audio.size() - at)));
    for (const auto& result : diarizer.processBufferedAudio()) {
      probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
    }
  }
  for (const auto& result : diarizer.finishStream()) {
    probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
  }
  EXPECT_TRUE(diarizer.state().spkcacheCompressed);

  std::map<int, int> columnOfVoice;
  for (const auto& turn : turns) {
    SCOPED_TRACE("turn at " + std::to_string(turn.start) + " s");
    std::vector<int> frames(8, 0);
    int interior = 0;
    for (int t = static_cast<int>(turn.start * 100) + 20; t < static_cast<int>(turn.end * 100) - 20; ++t, ++interior) {
      for (int s = 0; s < 8; ++s) frames[static_cast<size_t>(s)] += probabilities[static_cast<size_t>(t * 8 + s)] > 0.5f;
    }
    const int column = static_cast<int>(std::max_element(frames.begin(), frames.end()) - frames.begin());
    EXPECT_GT(frames[static_cast<size_t>(column)], interior * 9 / 10);
    const auto [known, inserted] = columnOfVoice.emplace(turn.voice, column);
    EXPECT_EQ(known->second, column) << "voice " << turn.voice << " changed column; columns " << ::testing::PrintToString(frames);
  }
  ASSERT_EQ(columnOfVoice.size(), 2u);
  EXPECT_NE(columnOfVoice[0], columnOfVoice[1]);
  // The gaps between turns are silent.
  for (size_t i = 1; i < turns.size(); ++i) {
    const int t = static_cast<int>((turns[i - 1].end + turns[i].start) * 50);
    for (int s = 0; s < 8; ++s) EXPECT_LE(probabilities[static_cast<size_t>(t * 8 + s)], 0.5f);
  }
}

// Sound classes made by hand from two vowels, each the statistics of that
// vowel's speech frames as the model's projection gives them.
SoundClasses vowelClasses(const ReferenceModel::Parameters& p, const std::vector<std::vector<float>>& vowels) {
  AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 0, std::ldexp(1.0f, -24),
                          AudioMelSpectrogram::LogFloorMode::additive, false);
  const auto weights = ReferenceModel::projection(p);
  const int dims = p.speakerFeatureEnd - p.speakerFeatureBegin;
  SoundClasses classes;
  classes.count = static_cast<int>(vowels.size()), classes.features = 2, classes.dims = dims;
  for (const auto& audio : vowels) {
    const auto flat = mel.computeFlatTransposed(audio, 0.0f).mel;
    const int rows = static_cast<int>(flat.size() / 1024);
    std::vector<float> embedded(static_cast<size_t>(rows) * 512);
    Blas::sgemm(rows, 512, 1024, flat.data(), 1024, weights.data(), 512, embedded.data(), 512);
    const auto frames = ReferenceModel::speechFrames(p, embedded);
    EXPECT_GT(frames.size(), 100u);
    std::vector<double> sum(static_cast<size_t>(dims), 0.0), squares(static_cast<size_t>(dims), 0.0);
    for (const auto& f : frames) {
      for (size_t k = 0; k < f.size(); ++k) sum[k] += f[k], squares[k] += f[k] * f[k];
    }
    const auto n = static_cast<double>(frames.size());
    classes.weights.push_back(1.0f / static_cast<float>(vowels.size()));
    for (size_t k = 0; k < static_cast<size_t>(dims); ++k) {
      const double mean = sum[k] / n, variance = std::max(squares[k] / n - mean * mean, 1e-2);
      classes.backgroundMeans.push_back(static_cast<float>(mean));
      classes.backgroundVariances.push_back(static_cast<float>(variance));
      if (k < 2) classes.means.push_back(static_cast<float>(mean)), classes.variances.push_back(static_cast<float>(variance));
    }
  }
  classes.prepare();
  return classes;
}

// One voice speaking continuously, once mostly one vowel, once mostly the
// other. Compared as a whole the two stretches are two voices (the vowels
// differ more than voices do); compared sound by sound they are one. The
// classes travel in the model directory, which without them is refused.
TEST(ReferenceModel, ComparesVoicesSoundBySound) {
  auto json = shippedManifest()["parameters"];
  const auto plain = ReferenceModel::Parameters::fromJson(json);
  const float vowels[][2] = {{300, 2300}, {700, 1200}};
  std::vector<std::vector<float>> samples(2);
  for (size_t v = 0; v < 2; ++v) appendVoice(samples[v], 120.0f, vowels[v][0], vowels[v][1], 3.0);
  const auto classes = vowelClasses(plain, samples);
  ASSERT_EQ(classes.weights.size(), 2u);
  std::vector<float> share(2);
  classes.posteriors(classes.backgroundMeans.data(), share.data());
  EXPECT_GT(share[0], 0.99f);

  std::vector<float> audio(8000, 0.0f);
  for (int turn = 0; turn < 4; ++turn) {
    for (int syllable = 0; syllable < 12; ++syllable) {
      const bool main = syllable % 6 != 5;  // five of six syllables the turn's main vowel
      const auto& vowel = vowels[(turn % 2 == 0) == main ? 0 : 1];
      appendVoice(audio, 120.0f, vowel[0], vowel[1], 0.25);
    }
    audio.resize(audio.size() + 8000, 0.0f);
  }
  for (const bool byClass : {false, true}) {
    SCOPED_TRACE(byClass ? "sound by sound" : "as a whole");
    testing::TempDir dir;
    json["sound_classes"] = byClass ? 2 : 0;
    json["class_features"] = 2;
    ReferenceModel::writeDirectory(dir.path(), preset().modelFileName, ReferenceModel::Parameters::fromJson(json), {},
                                   byClass ? &classes : nullptr);
    const auto probabilities = diarizeAll(audio, dir.path());
    std::set<int> columns;
    for (int turn = 0; turn < 4; ++turn) {
      const double start = 0.5 + turn * 3.5;
      const auto [column, frames] = dominantColumn(probabilities, start + 0.2, start + 2.8);
      EXPECT_GT(frames, 230) << "turn " << turn;
      columns.insert(column);
    }
    EXPECT_EQ(columns.size(), byClass ? 1u : 2u);
    if (!byClass) continue;
    std::filesystem::remove(dir.path() / preset().modelFileName / SoundClasses::fileName);
    EXPECT_THAT([&] { ModelRuntimes::load(dir.path() / preset().modelFileName, ComputeUnits::all); },
                ::testing::ThrowsMessage<ModelError>(::testing::HasSubstr(
                    "reference model: sound_classes.bin missing or not " +
                    std::to_string(SoundClasses::floatsFor(2, 2, 63)) + " floats")));
  }
}

// Two voices that every merge puts together (a merge distance nothing
// exceeds) are parted by the split. Sound classes that cannot tell (no
// comparison rests on enough frames) leave that split alone: the plain
// distance has already said two voices.
TEST(ReferenceModel, SplitStandsWhereTheClassesCannotTell) {
  std::vector<float> audio(8000, 0.0f);
  for (int i = 0; i < 4; ++i) {
    appendVoice(audio, i % 2 == 0 ? 110.0f : 220.0f, 700.0f, 1800.0f, 3.0);
    audio.resize(audio.size() + 8000, 0.0f);
  }
  auto json = shippedManifest()["parameters"];
  json["merge_distance"] = 1e6;
  std::vector<std::vector<float>> samples(2);
  for (size_t v = 0; v < 2; ++v) appendVoice(samples[v], 120.0f, v == 0 ? 300.0f : 700.0f, v == 0 ? 2300.0f : 1200.0f, 3.0);
  const auto classes = vowelClasses(ReferenceModel::Parameters::fromJson(json), samples);
  for (const bool byClass : {false, true}) {
    SCOPED_TRACE(byClass ? "with sound classes" : "as a whole");
    testing::TempDir dir;
    json["sound_classes"] = byClass ? 2 : 0;
    json["class_features"] = 2;
    json["class_min_shared_frames"] = 1e6;
    ReferenceModel::writeDirectory(dir.path(), preset().modelFileName, ReferenceModel::Parameters::fromJson(json), {},
                                   byClass ? &classes : nullptr);
    const auto probabilities = diarizeAll(audio, dir.path());
    std::vector<int> columns;
    for (int turn = 0; turn < 4; ++turn) {
      const double start = 0.5 + turn * 3.5;
      const auto [column, frames] = dominantColumn(probabilities, start + 0.2, start + 2.8);
      EXPECT_GT(frames, 230) << "turn " << turn;
      columns.push_back(column);
    }
    EXPECT_EQ(columns[0], columns[2]);
    EXPECT_EQ(columns[1], columns[3]);
    EXPECT_NE(columns[0], columns[1]);
  }
}

// Two stretches that share only a few frames' worth of classes cannot be
// told apart class by class: their means there are mostly noise, and the
// comparison is left to the plain distance (NaN).
TEST(ReferenceModel, ClassDistanceNeedsEnoughSharedFrames) {
  auto p = ReferenceModel::Parameters::fromJson(shippedManifest()["parameters"]);
  p.classDims = 2;
  SoundClasses classes;
  classes.count = 2, classes.features = 2, classes.dims = 2;
  classes.backgroundMeans.assign(4, 0.0f);
  classes.backgroundVariances.assign(4, 1.0f);
  // Occupancy of classes 0 and 1, then their feature sums: the stretches
  // agree on class 0 (mean 1, 0; 20 frames each) and differ by 5 in the
  // first feature of class 1 (60 frames each).
  const std::vector<float> a{20, 60, 20, 0, 300, 0};
  const std::vector<float> b{20, 60, 20, 0, 0, 0};
  const double shared = 10 + 30;  // n₁n₂/(n₁+n₂) summed over the classes
  const double distance = std::sqrt(30 * 25 / shared);
  const struct {
    float minShared;
    double distance;  // NaN: left to the plain distance
  } cases[] = {{0, distance}, {40, distance}, {41, std::numeric_limits<double>::quiet_NaN()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minShared);
    p.classMinSharedFrames = c.minShared;
    const double d = ReferenceModel::classDistance(p, classes, a, b);
    if (std::isnan(c.distance)) {
      EXPECT_TRUE(std::isnan(d)) << d;
    } else {
      EXPECT_NEAR(d, c.distance, 1e-6);
    }
  }
}

}  // namespace
}  // namespace tarvic3
