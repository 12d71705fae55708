/*
 * Turns a raw float32 recording into projected frame rows and hands them out in stretches.
 * readSamples loads the file. forEachStretch runs the samples through the streaming frontend's mel
 * computation, projects every stacked mel row with the given weights in one matrix product, and
 * calls the callback once per stretch of up to 160 rows.
 */
#include "Recordings.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tarvic3/Blas.h"
#include "tarvic3/Tarvic3Models.h"
#include "tarvic3/Tarvic3StreamingFrontend.h"

namespace tarvic3::Recordings {

std::vector<float> readSamples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not open " + path.string());
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Bytes past the last whole float are dropped, and the floats are taken in the machine's own
  // byte order.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
  return samples;
}

void forEachStretch(const std::vector<float>& weights, const std::vector<float>& samples,
                    const std::function<void(const std::vector<float>& rows)>& each) {
  const auto& config = Tarvic3Config::c128SplitW8A8();
  Tarvic3StreamingFrontend frontend(config);
  frontend.append(samples);
  frontend.computeMel(true);
  const auto& mel = frontend.melCache();
  constexpr int stacked = Tarvic3Models::stackedMelWidth;
  constexpr int dims = Tarvic3Config::preEncoderDims;
  // Mel values past the last full stacked row are left out of the product.
  const int rows = static_cast<int>(mel.size() / stacked);
  std::vector<float> embeddings(static_cast<size_t>(rows) * dims);
  Blas::sgemm(rows, dims, stacked, mel.data(), stacked, weights.data(), dims, embeddings.data(), dims);
  constexpr int stretch = 160;
  // With 350 rows the callback sees stretches of 160, 160 and 30 rows; with no rows it is never
  // called.
  for (int first = 0; first < rows; first += stretch) {
    const int count = std::min(stretch, rows - first);
    each(std::vector<float>(embeddings.begin() + static_cast<long>(first) * dims,
                            embeddings.begin() + static_cast<long>(first + count) * dims));
  }
}

}  // namespace tarvic3::Recordings
