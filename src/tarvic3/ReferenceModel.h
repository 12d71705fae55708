#pragma once
// A training-free model that really diarizes, so that "diarize" gives
// meaningful turns with nothing downloaded.
//
// Its projection side file turns every 10 ms log-mel frame of a stacked row
// into `frameFeatures` values, feature `energyFeature` being the mean log-mel
// of the bands [energyBandBegin, energyBandEnd) (where speech lives). Even
// frames of a row carry cepstral coefficients (DCT-II of the 128 log-mel
// bands, coefficient k weighted by k^cepstralLifter so that the finer
// spectral detail that tells voices apart counts as much as the coarse
// envelope); odd frames carry the raw lowest `bandFeatures` mel bands, fine
// enough below 1.5 kHz to resolve the harmonics of a voice, from which the
// model reads the pitch. Row layout: frame 0's features, then frame 1's, …
// (8 × frameFeatures = 512). The silence embedding has `silenceMarker` as
// every frame's energy, a value no audio reaches.
//
// One prediction, over the valid packed rows in their order (cache, FIFO,
// chunk):
//   1. a compressed cache is recognised by its silence rows: the rows before
//      the k-th one (`cacheSilenceRows` per block) are column k's block; they
//      anchor column k. Without silence rows nothing is anchored;
//   2. speech per 10 ms frame: energy above `speechThreshold` and, when
//      `speechMargin` is set, above the live rows' noise floor (their
//      `noiseQuantile` energy) by that margin; in the live
//      rows (after the cache blocks) gaps shorter than `gapFillFrames` are
//      closed and speech islands shorter than `minSpeechFrames` dropped;
//   3. a live row is a speech row with at least `speechFramesPerRow` speech
//      frames; its voice vector is the mean cepstrum of its speech frames and
//      the median pitch of its voiced ones (harmonic comb over `pitchRange`),
//      averaged with up to `contextRows` speech rows on each side, across
//      pauses of up to `contextGapRows` rows (never across a block boundary);
//      with `voiceScale` the vectors are first divided by the recording's
//      within-voice spread; with `soundClasses` every row also keeps, per
//      sound class (SoundClasses.h), its occupancy and feature sums;
//      with `clusterContextRows` the clustering compares vectors pooled over
//   4. live speech rows join the nearest cluster (cepstral distance plus
//      `pitchWeight` per octave of pitch difference) or, farther than
//      `newSpeakerDistance` from all, open one; refined by reassignment,
//      new clusters smaller than `minClusterRows` are dissolved (unless
//      together they lie farther than `gatherDistance` from every voice) and new ones
//      closer than `mergeDistance` to another merged into it (with sound
//      classes: closer than `classMergeDistance` class by class);
//      short-context vectors, every change of voice costing that much;
//   5. anchored clusters keep their column; new ones take the lowest free
//      columns in the order of their first row.
// Before the first compression the whole history is in the cache and FIFO
// in time order, so arrival order alone gives the same columns chunk after
// chunk; after it the blocks carry them. One speaker per row: overlapped
// speech goes to one of the voices.
//
// Every number above lives in the manifest ("model.json", runtime
// "reference", object "parameters"); the runtime refuses a manifest that
// lacks one.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvic3/ModelRuntime.h"
#include "tarvic3/SoundClasses.h"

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
  float speechThreshold = 0;        // mean log-mel above which a frame is speech, at least
  float noiseQuantile = 0;          // share of the live frames at or below the noise floor
  float speechMargin = 0;           // speech: above the noise floor by this much (0: fixed threshold only)
  int gapFillFrames = 0;
  int minSpeechFrames = 0;
  int speechFramesPerRow = 0;
  int contextRows = 0;
  int contextGapRows = 0;           // pauses (rows) the context reaches across
  int clusterContextRows = 0;       // longer context of the vectors clustered (0: the same vectors)
  int clusterContextGapRows = 0;
  int shortRunRows = 0;             // only runs of speech rows shorter than this pool across pauses (0: all)
  float newSpeakerDistance = 0;
  float mergeDistance = 0;
  int minClusterRows = 0;
  float gatherDistance = 0;         // small new clusters this far from every voice are kept as one (0: dissolved)
  int refineIterations = 0;
  int bandFeatures = 0;             // raw low mel bands carried by odd frames (0: none)
  std::array<float, 2> pitchRange{};  // pitch candidates, Hz
  float pitchStep = 0;              // ratio between neighbouring candidates
  float voicingThreshold = 0;       // harmonic-over-valley log-mel margin of a voiced frame
  float pitchWeight = 0;            // distance per octave of pitch difference
  float splitDistance = 0;          // split a cluster whose two halves are farther apart (0: never)
  int voiceScale = 0;               // distances in absolute units (0), in the recording's within-voice
                                    // spread (1: one scale; 2: one per feature and one for the pitch)
  int soundClasses = 0;             // compare voices class by class over this many sound classes (0: one mean)
  int classFeatures = 0;            // the first speaker features that decide a frame's class
  float classRelevance = 0;         // frames by which a class mean is shrunk toward its background mean
  int classDims = 0;                // the first speaker features compared class by class
  float classMergeDistance = 0;     // with sound classes: clusters closer class by class are one voice
                                    // (instead of mergeDistance)
  float classMinSharedFrames = 0;   // compare class by class only when the classes both sides heard add
                                    // up to this many frames (else as a whole)
  float silenceMarker = 0;          // energy value of the silence embedding's frames
  int cacheSilenceRows = 0;         // silence rows closing each speaker block of the cache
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
// A speaker transform (dims × dims, row-major, dims = speaker features),
// learned from voices at build time, maps the speaker features of the
// cepstral frames linearly: the projection applies it, the model never sees it.
std::vector<float> projection(const Parameters& parameters, const std::vector<float>& speakerTransform = {});
// The row of the cache's reserved silence entries: every frame's energy is
// `silenceMarker`, far above anything audio projects to, so the model can
// tell those rows, and with them the cache's speaker blocks, apart.
std::vector<float> silenceEmbedding(const Parameters& parameters);

// Writes a complete models directory: <modelFileName>/model.json,
// "learnable_sil_emb.bin" and "pre_encode_proj_t.bin". Deterministic: the same
// parameters give the same bytes. Throws std::runtime_error on a write error.
// With `soundClasses` set, the classes (of that shape) go into the model
// directory as SoundClasses::fileName.
void writeDirectory(const std::filesystem::path& directory, const std::string& modelFileName,
                    const Parameters& parameters, const std::vector<float>& speakerTransform = {},
                    const SoundClasses* classes = nullptr);

// The voice vectors the model compares (speaker features, then log2 pitch or
// NaN), one per speech row of consecutive embedding rows (n × 512, as the
// projection makes them): what a tool learns the speaker transform from.
std::vector<std::vector<float>> speechVoices(const Parameters& parameters, const std::vector<float>& rows);
// The class statistics of the same rows (C + C × D values each), and the
// distance the clustering compares sums of them by.
std::vector<std::vector<float>> speechClassStatistics(const Parameters& parameters, const SoundClasses& classes,
                                                      const std::vector<float>& rows);
double classDistance(const Parameters& parameters, const SoundClasses& classes, const std::vector<float>& a,
                     const std::vector<float>& b);
// The speaker features of every cepstral speech frame of those rows: what a
// tool learns the sound classes from.
std::vector<std::vector<float>> speechFrames(const Parameters& parameters, const std::vector<float>& rows);

}  // namespace tarvic3::ReferenceModel
