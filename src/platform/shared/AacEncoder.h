#pragma once
// What the AAC encoder accepts, learned by opening it: the sample rates it
// supports and the bit rates it applies without clamping.
#include <cstdint>
#include <vector>

namespace orvik::platform::aac {

// Silences the codec libraries' own logging, which would otherwise write
// free-form lines to standard error. Idempotent.
void quietCodecLogs();

bool supportsSampleRate(int sampleRate);
// Ascending; computed once per (rate, channels) and cached.
std::vector<int> applicableBitRates(int sampleRate, int channels);

}  // namespace orvik::platform::aac
