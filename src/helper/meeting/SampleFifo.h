#pragma once
// Samples of one side waiting for their window. Holds at most the newest
// 30 s (at 16 kHz): an input that runs ahead of the writer loses its oldest
// samples rather than growing without bound.
#include <cstddef>
#include <vector>

namespace orvik {

class SampleFifo {
 public:
  static constexpr size_t capacity = 480000;

  void push(const std::vector<float>& samples);
  // The oldest `count` samples, padded with silence when fewer are waiting.
  std::vector<float> pull(size_t count);
  size_t size() const { return samples_.size(); }
  bool empty() const { return samples_.empty(); }

 private:
  std::vector<float> samples_;
};

}  // namespace orvik
