// The solves of a QR fit and its residual quantities; the order of every
// operation is the one docs/bits.md writes out. Several columns of Y run side
// by side, each sum still in its own order with one accumulator.
#include "fits/qr_solve.h"

#include <cmath>

namespace marl::detail {

namespace {

constexpr std::size_t kColumns = static_cast<std::size_t>(kDim);
constexpr double kLargest = 1.7976931348623157e308;

// x = R^-1 c for each group of c (groups of kQrGroup lanes, rows width
// doubles apart) into x[h]: the back substitution reads the pivot rows
// alone, rows 0 .. kDim-1 at most, so a pair's groups are copied apart
// first.
void backSubstituteGroups(const QrFactorView& f, const QrKernels& kernels, const double* c,
                          std::size_t width, double (*x)[kDim * kQrGroup]) {
  if (width == kQrGroup) {
    kernels.backSubstitute(f, c, x[0]);
    return;
  }
  const std::size_t top = f.rows < kColumns ? f.rows : kColumns;
  double group[kDim * kQrGroup];
  for (std::size_t h = 0; h < width / kQrGroup; ++h) {
    for (std::size_t i = 0; i < top; ++i) {
      for (std::size_t q = 0; q < kQrGroup; ++q)
        group[i * kQrGroup + q] = c[i * width + h * kQrGroup + q];
    }
    kernels.backSubstitute(f, group, x[h]);
  }
}

}  // namespace

// The group or pair laid out row by row, lanes past g padded with a column
// of y times 0 and never written out.
void solveColumns(const QrFactorView& f, const QrKernels& kernels, const double* M,
                  const double* const* y, std::size_t g, bool refine, double* c, double* const* x,
                  const QrFactorJob* factoring) {
  const std::size_t rows = f.rows;
  const bool pair = g > kQrGroup;
  const std::size_t width = pair ? kQrPair : kQrGroup;
  const auto applyQTranspose = pair ? kernels.applyQTransposePair : kernels.applyQTranspose;
  const double* given[kQrPair];
  int yExponent[kQrPair];
  double yScale[kQrPair];
  for (std::size_t q = 0; q < width; ++q) {
    given[q] = q < g ? y[q] : y[0];
    yExponent[q] = q < g ? scaleExponent(largestMagnitude(y[q], rows)) : 0;
    yScale[q] = q < g ? powerOfTwo(yExponent[q]) : 0.0;
  }
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t q = 0; q < width; ++q) c[i * width + q] = given[q][i] * yScale[q];
  }
  // x0 = R^-1 Q'y', in the units of M' and y'.
  if (factoring != nullptr) {
    applyPublished(*factoring, c, kDim, pair);
  } else {
    applyQTranspose(f, c, 0, kDim);
  }
  double x0[2][kDim * kQrGroup];
  backSubstituteGroups(f, kernels, c, width, x0);
  // One step of refinement: r = y' - M' x0, d = R^-1 Q'r, x0 = x0 + d.
  if (refine) {
    if (pair) {
      const double* xs[2] = {x0[0], x0[1]};
      kernels.residualPair(f, M, given, yScale, xs, c);
    } else {
      kernels.residual(f, M, given, yScale, x0[0], c, kQrGroup);
    }
    applyQTranspose(f, c, 0, kDim);
    double d[2][kDim * kQrGroup];
    backSubstituteGroups(f, kernels, c, width, d);
    for (std::size_t h = 0; h < width / kQrGroup; ++h) {
      for (std::size_t k = 0; k < kDim * kQrGroup; ++k) x0[h][k] = x0[h][k] + d[h][k];
    }
  }
  // x(j) = x0(j) * 2^(e_j - k) for M's column scaled by 2^e_j and y by 2^k.
  for (std::size_t q = 0; q < g; ++q) {
    const double* xq = x0[q / kQrGroup];
    for (std::size_t j = 0; j < kColumns; ++j) {
      x[q][j] = timesPowerOfTwo(xq[j * kQrGroup + q % kQrGroup], f.exponent[j] - yExponent[q]);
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
