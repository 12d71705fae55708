#include "tarvic3/Dft.h"

#include <cstring>
#include <fftw3.h>
#include <mutex>

namespace tarvic3 {
namespace {

// FFTW's planner is not thread-safe; execution of distinct plans is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

struct Dft::Plan {
  fftwf_plan plan = nullptr;
  float* in = nullptr;
  fftwf_complex* out = nullptr;
  ~Plan() {
    std::lock_guard lock(plannerMutex());
    if (plan) fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
};

std::unique_ptr<Dft> Dft::create(int length) {
  if (length <= 0) return nullptr;
  auto plan = std::make_unique<Plan>();
  std::lock_guard lock(plannerMutex());
  plan->in = fftwf_alloc_real(static_cast<size_t>(length));
  plan->out = fftwf_alloc_complex(static_cast<size_t>(length / 2 + 1));
  if (!plan->in || !plan->out) return nullptr;
  // FFTW_ESTIMATE keeps planning deterministic: every instance of one length
  // runs the same algorithm, so equal frames give bit-identical spectra.
  plan->plan = fftwf_plan_dft_r2c_1d(length, plan->in, plan->out, FFTW_ESTIMATE);
  if (!plan->plan) return nullptr;
  return std::unique_ptr<Dft>(new Dft(length, std::move(plan)));
}

Dft::Dft(int length, std::unique_ptr<Plan> plan) : length_(length), plan_(std::move(plan)) {}
Dft::~Dft() = default;

void Dft::forward(const float* input, float* realOut, float* imagOut) {
  std::memcpy(plan_->in, input, sizeof(float) * static_cast<size_t>(length_));
  fftwf_execute(plan_->plan);
  const int bins = length_ / 2 + 1;
  for (int k = 0; k < bins; ++k) {
    realOut[k] = plan_->out[k][0];
    imagOut[k] = plan_->out[k][1];
  }
}

}  // namespace tarvic3
