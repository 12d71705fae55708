#pragma once
// A training-free model that really diarizes, so that "diarize" gives
// meaningful turns with nothing downloaded.
//
// Its projection side file turns every 10 ms log-mel frame of a stacked row
// into `frameFeatures` values: the mean log-mel of the bands
// [energyBandBegin, energyBandEnd) (the energy feature, where speech lives)
// followed by cepstral coefficients (DCT-II of the 128 log-mel bands),
// coefficient k weighted by k^cepstralLifter so that the finer spectral detail
// that tells voices apart counts as much as the coarse envelope. Row layout: frame 0's
// features, then frame 1's, … (8 × frameFeatures = 512). The silence embedding
// is what an all-silent stack projects to, so reserved silence rows of the
// speaker cache read as silence here too.
//
// One prediction, over the valid packed rows in their order (cache, FIFO,
// chunk):
//   1. speech per 10 ms frame: energy above `speechThreshold`; gaps shorter
//      than `gapFillFrames` between speech frames are closed, speech islands
//      shorter than `minSpeechFrames` are dropped;
//   2. a row is a speech row with at least `speechFramesPerRow` speech frames;
//      its voice vector is the mean cepstrum of its speech frames, averaged
//      with the speech rows within `contextRows` of it in the same run of
//      speech rows;
//   3. the speech rows are clustered in arrival order (a row farther than
//      `newSpeakerDistance` from every centroid opens a cluster), refined by
//      reassigning to the nearest centroid, clusters smaller than
//      `minClusterRows` are dissolved and clusters closer than
//      `mergeDistance` merged into the older one;
//   4. surviving clusters, in order of their first row, are speaker columns.
// Because the cache rows come first and the compressed cache is grouped by
// column, the speakers the cache remembers keep their columns chunk after
// chunk. One speaker per row: overlapped speech goes to one of the voices.
//
// Every number above lives in the manifest ("model.json", runtime
// "reference", object "parameters"); the runtime refuses a manifest that
// lacks one.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvic3/ModelRuntime.h"

namespace tarvic3::ReferenceModel {

inline constexpr const char* runtimeName = "reference";

struct Parameters {
  int frameFeatures = 0;            // values per 10 ms frame in an embedding row
  int energyFeature = 0;            // index of the mean log-mel within a frame's values
  int energyBandBegin = 0;          // mel bands [begin, end) averaged into it
  int energyBandEnd = 0;
  float cepstralLifter = 0;         // coefficient k is scaled by k^cepstralLifter
  int speakerFeatureBegin = 0;      // cepstral indices [begin, end) compared between voices
  int speakerFeatureEnd = 0;
  float speechThreshold = 0;        // mean log-mel above which a frame is speech
  int gapFillFrames = 0;
  int minSpeechFrames = 0;
  int speechFramesPerRow = 0;
  int contextRows = 0;
  float newSpeakerDistance = 0;
  float mergeDistance = 0;
  int minClusterRows = 0;
  int refineIterations = 0;
  float activeProbability = 0;      // output for the row's speaker while it speaks
  float inactiveProbability = 0;    // output for everyone else

  // Throws ModelError naming the missing or invalid key.
  static Parameters fromJson(const nlohmann::json& parameters);
  nlohmann::json toJson() const;
};

std::shared_ptr<ModelRuntime> makeRuntime();

// The projection for these parameters: 1024 × 512 row-major, input index
// frame·128 + band, output index frame·frameFeatures + feature; feature
// energyFeature is the energy, the others cepstral coefficients 1, 2, … in order.
std::vector<float> projection(const Parameters& parameters);
// What an all-silent stack (every band at the log floor) projects to.
std::vector<float> silenceEmbedding(const std::vector<float>& projection);

// Writes a complete models directory: <modelFileName>/model.json,
// "learnable_sil_emb.bin" and "pre_encode_proj_t.bin". Deterministic: the same
// parameters give the same bytes. Throws std::runtime_error on a write error.
void writeDirectory(const std::filesystem::path& directory, const std::string& modelFileName,
                    const Parameters& parameters);

}  // namespace tarvic3::ReferenceModel
