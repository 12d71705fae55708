// Writes the models directory of the reference model:
//   tarvic3-refmodel <directory> [--learned <file>] [--classes <file>] [--set <parameter>=<json value>]…
// or learns from development speakers what --learned then applies:
//   tarvic3-refmodel --learn <file> <speaker.f32>…
// or the sound classes that --classes applies (voices compared class by class):
//   tarvic3-refmodel --learn-classes <file> <classes> <features> <voice.f32>…
// The values below are the base ones; the learned file (committed, made by
// scripts/learn-diarize) replaces the distances and the pitch weight and
// carries the speaker transform the projection applies; --set overrides one
// value for an experiment.
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "SoundClassLearning.h"
#include "VoiceLearning.h"

#include "tarvic3/ReferenceModel.h"
#include "tarvic3/Tarvic3Types.h"

namespace {

// The base value of every parameter; both learning modes validate these unchanged, and the
// directory mode starts from them before applying its flags.
nlohmann::json shippedParameters() {
  return {
      {"frame_features", 64},
      {"energy_feature", 0},
      {"energy_bands", {0, 80}},
      {"cepstral_lifter", 0.5},
      {"speaker_features", {1, 64}},
      {"speech_threshold", -16.3},
      {"noise_quantile", 0.1},
      {"speech_margin", 1.0},
      {"gap_fill_frames", 30},
      {"min_speech_frames", 5},
      {"speech_frames_per_row", 3},
      {"context_rows", 20},
      {"context_gap_rows", 0},
      {"cluster_context_rows", 20},
      {"cluster_context_gap_rows", 12},
      {"short_run_rows", 20},
      {"new_speaker_distance", 45.0},
      {"merge_distance", 40.0},
      {"min_cluster_rows", 30},
      {"gather_distance", 0.0},
      {"refine_iterations", 3},
      {"band_features", 48},
      {"pitch_range", {60.0, 450.0}},
      {"pitch_step", 1.03},
      {"voicing_threshold", 1.0},
      {"pitch_weight", 100.0},
      {"split_distance", 36.0},
      {"voice_scale", 0},
      {"sound_classes", 0},
      {"class_features", 20},
      {"class_relevance", 0.0},
      {"class_dims", 32},
      {"class_merge_distance", 4.0},
      {"class_min_shared_frames", 0.0},
      {"silence_marker", 4096.0},
      {"cache_silence_rows", 1},
      {"active_probability", 0.95},
      {"inactive_probability", 0.02},
  };
}

}  // namespace

// Handles --learn: argv[2] is the output file and every later argument a speaker file. Learning
// runs before the output is opened, so a failed learn leaves an existing output file untouched.
int learn(int argc, char** argv) {
  std::vector<std::filesystem::path> speakers(argv + 3, argv + argc);
  try {
    const auto parameters = tarvic3::ReferenceModel::Parameters::fromJson(shippedParameters());
    const auto learned = tarvic3::VoiceLearning::learn(parameters, speakers);
    std::ofstream out(argv[2], std::ios::trunc);
    out << learned.dump(1) << "\n";
    // The stream state is checked once, after the write, which catches a failed open as well as a
    // failed write.
    if (!out) throw std::runtime_error(std::string("could not write ") + argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvic3-refmodel: %s\n", error.what());
    return 1;
  }
  return 0;
}

// Handles --learn-classes: argv[2] is the output, argv[3] and argv[4] the two integers passed to
// SoundClassLearning::learn, and argv[5] onward the voice files. std::stoi throws on a non-number,
// which the catch turns into status 1.
int learnClasses(int argc, char** argv) {
  std::vector<std::filesystem::path> voices(argv + 5, argv + argc);
  try {
    const auto parameters = tarvic3::ReferenceModel::Parameters::fromJson(shippedParameters());
    const auto classes = tarvic3::SoundClassLearning::learn(parameters, std::stoi(argv[3]), std::stoi(argv[4]), voices);
    std::ofstream out(argv[2], std::ios::trunc);
    out << tarvic3::SoundClassLearning::toJson(classes).dump() << "\n";
    if (!out) throw std::runtime_error(std::string("could not write ") + argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvic3-refmodel: %s\n", error.what());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  // Only argv[1] and a minimum argument count choose a learning mode; anything else treats argv[1]
  // as the models directory.
  if (argc >= 3 && std::string(argv[1]) == "--learn") return learn(argc, argv);
  if (argc >= 6 && std::string(argv[1]) == "--learn-classes") return learnClasses(argc, argv);
  if (argc < 2) {
    std::fputs("usage: tarvic3-refmodel <directory> [--learned <file>] [--classes <file>] [--set <parameter>=<json value>]...\n"
               "       tarvic3-refmodel --learn <file> <speaker.f32>...\n"
               "       tarvic3-refmodel --learn-classes <file> <classes> <features> <voice.f32>...\n",
               stderr);
    return 2;
  }
  // Flags apply left to right onto this JSON, so a later flag wins: --set after --learned
  // overrides a learned value, and --set can override the class count that --classes wrote.
  auto parameters = shippedParameters();
  std::vector<float> transform;
  std::optional<tarvic3::SoundClasses> classes;
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--classes" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      try {
        classes = tarvic3::SoundClassLearning::fromJson(nlohmann::json::parse(in));
      } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvic3-refmodel: %s: %s\n", argv[i], error.what());
        return 1;
      }
      // The parameters must agree with the classes handed to writeDirectory, so their count and
      // feature number replace whatever was there.
      parameters["sound_classes"] = classes->count;
      parameters["class_features"] = classes->features;
      continue;
    }
    if (flag == "--learned" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      // Parsed with exceptions off: bad JSON, a missing file or a file lacking either key exits
      // with status 1.
      const auto learned = nlohmann::json::parse(in, nullptr, false);
      if (learned.is_discarded() || !learned.contains("parameters") || !learned.contains("speaker_transform")) {
        std::fprintf(stderr, "tarvic3-refmodel: %s is not a learned-parameters file\n", argv[i]);
        return 1;
      }
      // Merged key by key: a key the learned file does not name keeps its base or earlier --set
      // value.
      for (const auto& [key, value] : learned["parameters"].items()) parameters[key] = value;
      transform = learned["speaker_transform"].get<std::vector<float>>();
      continue;
    }
    // Any argument that is not a complete --classes, --learned or --set arrives here with an empty
    // assignment, so an unknown flag or a trailing flag with no value is refused with status 2.
    const std::string assignment = flag == "--set" && i + 1 < argc ? argv[++i] : "";
    const auto equals = assignment.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "tarvic3-refmodel: expected --set <parameter>=<json value>, got %s\n", flag.c_str());
      return 2;
    }
    // The text after the first '=' must be JSON on its own: pitch_weight=50 sets a number and
    // pitch_range=[60,400] an array, but a bare word is refused.
    const auto value = nlohmann::json::parse(assignment.substr(equals + 1), nullptr, false);
    if (value.is_discarded()) {
      std::fprintf(stderr, "tarvic3-refmodel: %s is not a JSON value\n", assignment.c_str());
      return 2;
    }
    parameters[assignment.substr(0, equals)] = value;
  }
  try {
    // fromJson checks the assembled values together; transform stays empty and the class pointer
    // null unless --learned and --classes were given.
    const auto checked = tarvic3::ReferenceModel::Parameters::fromJson(parameters);
    tarvic3::ReferenceModel::writeDirectory(argv[1], tarvic3::Tarvic3Config::c128SplitW8A8().modelFileName, checked,
                                            transform, classes ? &*classes : nullptr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvic3-refmodel: %s\n", error.what());
    return 1;
  }
  return 0;
}
