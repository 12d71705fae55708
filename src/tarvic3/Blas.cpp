#include "tarvic3/Blas.h"

#include <cblas.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

// LAPACK's symmetric eigen solver, which the BLAS library carries.
extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace tarvic3::Blas {

void sgemm(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c, int ldc) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a, lda, b, ldb, 0.0f, c, ldc);
}

void sgemv(int m, int n, const float* a, int lda, const float* x, float* y) {
  cblas_sgemv(CblasRowMajor, CblasNoTrans, m, n, 1.0f, a, lda, x, 1, 0.0f, y, 1);
}

void symmetricEigen(int n, const double* matrix, double* values, double* vectors) {
  // Column-major in, column-major eigenvectors out: a symmetric matrix reads
  // the same either way, and the columns of the result are rows in ours.
  std::copy(matrix, matrix + static_cast<long>(n) * n, vectors);
  int lwork = -1, info = 0;
  double size = 0;
  dsyev_("V", "U", &n, vectors, &n, values, &size, &lwork, &info);
  std::vector<double> work(static_cast<size_t>(size));
  lwork = static_cast<int>(work.size());
  dsyev_("V", "U", &n, vectors, &n, values, work.data(), &lwork, &info);
  if (info != 0) throw std::runtime_error("symmetric eigen decomposition failed");
}

void setThreadCount(int threads) { openblas_set_num_threads(threads); }

}  // namespace tarvic3::Blas
