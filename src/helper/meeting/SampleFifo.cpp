#include "helper/meeting/SampleFifo.h"

#include <algorithm>

namespace orvik {

void SampleFifo::push(const std::vector<float>& samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  if (samples_.size() > capacity) {
    samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(samples_.size() - capacity));
  }
}

std::vector<float> SampleFifo::pull(size_t count) {
  size_t taken = std::min(count, samples_.size());
  std::vector<float> out(samples_.begin(), samples_.begin() + std::ptrdiff_t(taken));
  samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(taken));
  out.resize(count, 0.0f);
  return out;
}

}  // namespace orvik
