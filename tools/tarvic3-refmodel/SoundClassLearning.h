#pragma once
// The sound classes the reference model compares voices by, learned once
// from many voices (scripts/learn-diarize): a diagonal-covariance Gaussian
// mixture over the first speaker features of speech frames, started from a
// seeded k-means, then, per class, the mean and variance of every speaker
// feature over its frames (the background the model shrinks a voice's
// sparsely heard classes toward). Deterministic: the same recordings give
// the same classes.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "tarvic3/ReferenceModel.h"
#include "tarvic3/SoundClasses.h"

namespace tarvic3::SoundClassLearning {

// Each file: 16 kHz mono float32 samples of one voice; each counts with at
// most the same number of frames.
SoundClasses learn(const ReferenceModel::Parameters& parameters, int classes, int features,
                   const std::vector<std::filesystem::path>& voices);

nlohmann::json toJson(const SoundClasses& classes);
// Throws std::runtime_error when the object is not a set of sound classes.
SoundClasses fromJson(const nlohmann::json& json);

}  // namespace tarvic3::SoundClassLearning
