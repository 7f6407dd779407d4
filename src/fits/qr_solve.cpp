// The solves of a QR fit and its residual quantities; the order of every
// operation is the one docs/bits.md writes out. Several columns of Y run side
// by side, each sum still in its own order with one accumulator.
#include "fits/qr_solve.h"

#include <cmath>

namespace marl::detail {

namespace {

constexpr std::size_t kColumns = static_cast<std::size_t>(kDim);
constexpr double kLargest = 1.7976931348623157e308;

}  // namespace

// The group laid out row by row, lanes past g padded with a column of y
// times 0 and never written out.
void solveColumns(const QrFactorView& f, const QrKernels& kernels, const double* M,
                  const double* const* y, std::size_t g, bool refine, double* c, double* const* x,
                  const QrFactorJob* factoring) {
  const std::size_t rows = f.rows;
  const double* given[kQrGroup];
  int yExponent[kQrGroup];
  double yScale[kQrGroup];
  for (std::size_t q = 0; q < kQrGroup; ++q) {
    given[q] = q < g ? y[q] : y[0];
    yExponent[q] = q < g ? scaleExponent(largestMagnitude(y[q], rows)) : 0;
    yScale[q] = q < g ? powerOfTwo(yExponent[q]) : 0.0;
  }
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t q = 0; q < kQrGroup; ++q) c[i * kQrGroup + q] = given[q][i] * yScale[q];
  }
  // x0 = R^-1 Q'y', in the units of M' and y'.
  if (factoring != nullptr) {
    applyPublished(*factoring, c, kDim);
  } else {
    kernels.applyQTranspose(f, c, 0, kDim);
  }
  double x0[kDim * kQrGroup];
  kernels.backSubstitute(f, c, x0);
  // One step of refinement: r = y' - M' x0, d = R^-1 Q'r, x0 = x0 + d.
  if (refine) {
    kernels.residual(f, M, given, yScale, x0, c);
    kernels.applyQTranspose(f, c, 0, kDim);
    double d[kDim * kQrGroup];
    kernels.backSubstitute(f, c, d);
    for (std::size_t k = 0; k < kDim * kQrGroup; ++k) x0[k] = x0[k] + d[k];
  }
  // x(j) = x0(j) * 2^(e_j - k) for M's column scaled by 2^e_j and y by 2^k.
  for (std::size_t q = 0; q < g; ++q) {
    for (std::size_t j = 0; j < kColumns; ++j) {
      x[q][j] = timesPowerOfTwo(x0[j * kQrGroup + q], f.exponent[j] - yExponent[q]);
    }
  }
}

double fitObjective(const double* M, std::size_t rows, const double* y, const double* x,
                    double* r) {
  for (std::size_t i = 0; i < rows; ++i) r[i] = 0.0;
  for (std::size_t j = 0; j < kColumns; ++j) {
    const double* column = M + j * rows;
    const double xj = x[j];
    for (std::size_t i = 0; i < rows; ++i) r[i] = r[i] + column[i] * xj;
  }
  for (std::size_t i = 0; i < rows; ++i) r[i] = y[i] - r[i];
  const ScaledSquares q = scaledSumOfSquares(r, rows);
  // A residual with an infinite or NaN entry has no objective to report.
  if (!(q.sum <= kLargest)) return std::nan("");
  return timesPowerOfTwo(q.sum, q.exponent - 1);
}

double fitOptimality(const double* M, std::size_t rows, const double* r) {
  const int rExponent = scaleExponent(largestMagnitude(r, rows));
  const double rScale = powerOfTwo(rExponent);
  double largest = 0.0;
  for (std::size_t j = 0; j < kColumns; ++j) {
    const double* column = M + j * rows;
    const int mExponent = scaleExponent(largestMagnitude(column, rows));
    const double mScale = powerOfTwo(mExponent);
    double g = 0.0;
    for (std::size_t i = 0; i < rows; ++i) g = g + (column[i] * mScale) * (r[i] * rScale);
    const double size = timesPowerOfTwo(std::fabs(g), -mExponent - rExponent);
    // Once NaN, largest stays NaN: no comparison with it is true.
    if (size > largest || size != size) largest = size;
  }
  return largest;
}

}  // namespace marl::detail
