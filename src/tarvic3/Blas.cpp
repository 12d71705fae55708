#include "tarvic3/Blas.h"

#include <cblas.h>

namespace tarvic3::Blas {

void sgemm(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c, int ldc) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a, lda, b, ldb, 0.0f, c, ldc);
}

void sgemv(int m, int n, const float* a, int lda, const float* x, float* y) {
  cblas_sgemv(CblasRowMajor, CblasNoTrans, m, n, 1.0f, a, lda, x, 1, 0.0f, y, 1);
}

void setThreadCount(int threads) { openblas_set_num_threads(threads); }

}  // namespace tarvic3::Blas
