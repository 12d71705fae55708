#pragma once
// The few dense products (and the one eigen decomposition) the library needs, in single precision, row-major.
// Wraps the BLAS library so that swapping it touches this file and its .cpp.
namespace tarvic3::Blas {

// C (m × n) = A (m × k) · B (k × n), alpha 1, beta 0, no transposes.
void sgemm(int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c, int ldc);

// y (m) = A (m × n) · x (n).
void sgemv(int m, int n, const float* a, int lda, const float* x, float* y);

// Eigen decomposition of a symmetric n × n matrix (row-major, double): the
// eigenvalues ascending, and eigenvector i in row i of `vectors`. Throws
// std::runtime_error when the solver does not converge.
void symmetricEigen(int n, const double* matrix, double* values, double* vectors);

// Limits the BLAS library's own worker threads (benchmarks measure one core).
void setThreadCount(int threads);

}  // namespace tarvic3::Blas
