#pragma once
// A speaker's recording as the learning tools read it: float32 samples at
// 16 kHz, seen through the model's own frontend and projection.
#include <filesystem>
#include <functional>
#include <vector>

namespace tarvic3::Recordings {

std::vector<float> readSamples(const std::filesystem::path& path);

// Calls `each` with the projected rows of `samples`, in stretches as long as
// the live rows of one prediction.
void forEachStretch(const std::vector<float>& weights, const std::vector<float>& samples,
                    const std::function<void(const std::vector<float>& rows)>& each);

}  // namespace tarvic3::Recordings
