#pragma once
// What the reference model learns from the voices of development speakers,
// once, when its parameters are refreshed (scripts/learn-diarize):
//   - a speaker transform over the cepstral speaker features: within-speaker
//     whitening followed by the directions that best separate the speakers
//     (linear discriminant analysis), the within-speaker scatter shrunk toward
//     the identity, the other directions kept at a lower weight; the number
//     of directions, that weight and the shrinkage are those that separate
//     best the voices of speakers left out of the fit (three folds);
//   - the pitch weight: one over the within-speaker spread of the pitch, so
//     that a pitch difference counts in the same units as the features;
//   - the new-speaker distance: 1.9 times the distance of a row to a voice's
//     centroid at which a row of another voice is as likely as a row of that
//     voice lies beyond it (equal error); the merge and split distances follow it.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "tarvic3/ReferenceModel.h"

namespace tarvic3::VoiceLearning {

// Each file: 16 kHz mono float32 samples of one speaker. Returns
// {"speaker_transform": [dims × dims], "parameters": {...learned values}}.
nlohmann::json learn(const ReferenceModel::Parameters& parameters, const std::vector<std::filesystem::path>& speakers);

}  // namespace tarvic3::VoiceLearning
