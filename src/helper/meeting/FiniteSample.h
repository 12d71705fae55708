#pragma once
#include <cmath>

namespace orvik {

// A driver fault can deliver NaN or infinity; one such sample would poison
// the resampler and the encoder and cost the whole take, so it is silence.
inline float finiteSample(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

}  // namespace orvik
