#pragma once
// A small deterministic model that honours the runtime contract, for tests,
// benchmarks and trying the command without a trained model.
//
// For every packed row r and speaker column s:
//   valid(r)  = output_mask[r] == 1 and attn_bias[r] == 0
//   p[r][s]   = valid(r) ? clamp(0.5 + packed[r][s], 0, 1) : 0
//   speaker_preds[r][s] = p[r][s];  speaker_preds_10ms[8r + u][s] = p[r][s], u = 0 … 7
// so a test can place values in the packed rows (through the cache, the FIFO
// or the projection) and predict every output.
//
// Manifest keys besides "runtime": "test":
//   "outputs": "backings" (default; writes into the caller's output arrays
//              in their element type) or "float32" (returns arrays of its own);
//   "high_res": false omits "speaker_preds_10ms";
//   "fail_at_call": n makes the n-th prediction (from 1) throw.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tarvic3/ModelRuntime.h"

namespace tarvic3::TestModel {

inline constexpr const char* runtimeName = "test";

std::shared_ptr<ModelRuntime> makeRuntime();

struct Options {
  std::string outputs = "backings";
  bool highRes = true;
  int failAtCall = 0;
};

// Mel band (of 128 on the 16 kHz scale) that drives each speaker column in
// the projection written by writeDirectory: speaker s answers a tone at
// toneHz(s).
int toneBand(int speaker);
float toneHz(int speaker);

// The projection of writeDirectory: column s is 0.1 × the mean of band
// toneBand(s) over the 8 stacked frames, so a loud tone in that band (log-mel
// well above 0) reads as active and silence (log-mel about −16.6) as 0.
std::vector<float> toneProjection();

// Writes a complete models directory for `modelFileName`: the model
// directory with its manifest, a silence embedding of −1 (p = 0) and
// toneProjection(). Throws std::runtime_error when a file cannot be written.
void writeDirectory(const std::filesystem::path& directory, const std::string& modelFileName,
                    const Options& options = {});

}  // namespace tarvic3::TestModel
