#pragma once
// Forward, unnormalised DFT of a real frame (sign e^(-i2πkn/N)), returning the
// non-negative half of the spectrum. Wraps the FFT library so that swapping it
// touches this file and its .cpp only.
#include <memory>

namespace tarvic3 {

class Dft {
 public:
  // Null when the library cannot plan a transform of this length.
  static std::unique_ptr<Dft> create(int length);
  ~Dft();
  Dft(const Dft&) = delete;
  Dft& operator=(const Dft&) = delete;

  int length() const { return length_; }
  // Transforms `input` (length() samples); writes length()/2 + 1 real and
  // imaginary parts. Not thread-safe for one instance; instances are independent.
  void forward(const float* input, float* realOut, float* imagOut);

 private:
  struct Plan;
  Dft(int length, std::unique_ptr<Plan> plan);
  int length_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace tarvic3
