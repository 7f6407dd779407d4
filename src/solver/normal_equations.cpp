// The normal equations of least-squares fits, A = M'M, b = M'y, c = y'y,
// formed from the data in a fixed order, and the fits on them.
#include <vector>

#include "solver.h"

namespace marl {

Status normalEquations(const double* M, std::size_t rows, const double* Y, std::size_t count,
                       double* A, double* b, double* c) {
  if (rows == 0 || count == 0) return Status::kEmpty;
  if (M == nullptr || Y == nullptr || A == nullptr || b == nullptr || c == nullptr) {
    return Status::kNull;
  }
  // Every sum runs over the rows in order from +0.0, one product rounded and
  // then added; products commute, so A(j, k) and A(k, j) are the same bits.
  for (int j = 0; j < kDim; ++j) {
    const double* mj = M + j * rows;
    for (int k = 0; k <= j; ++k) {
      const double* mk = M + k * rows;
      double sum = 0.0;
      for (std::size_t i = 0; i < rows; ++i) sum = sum + mj[i] * mk[i];
      A[k * kDim + j] = sum;
      A[j * kDim + k] = sum;
    }
  }
  for (std::size_t n = 0; n < count; ++n) {
    const double* y = Y + n * rows;
    for (int j = 0; j < kDim; ++j) {
      const double* mj = M + j * rows;
      double sum = 0.0;
      for (std::size_t i = 0; i < rows; ++i) sum = sum + mj[i] * y[i];
      b[n * kDim + j] = sum;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < rows; ++i) sum = sum + y[i] * y[i];
    c[n] = sum;
  }
  return Status::kOk;
}

Status fitLeastSquares(const double* M, std::size_t rows, const double* Y, std::size_t count,
                       double* X, SolveReport* reports, unsigned threads) {
  if (rows == 0 || count == 0) return Status::kEmpty;
  if (M == nullptr || Y == nullptr || X == nullptr) return Status::kNull;
  std::vector<double> A(static_cast<std::size_t>(kDim) * kDim);
  std::vector<double> b(count * kDim);
  std::vector<double> c(count);
  normalEquations(M, rows, Y, count, A.data(), b.data(), c.data());
  return solveQuadraticBatch(count, A.data(), b.data(), c.data(), kSharedA, X, reports, threads);
}

}  // namespace marl
