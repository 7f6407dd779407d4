// What a fit gives besides X and its reports: the calls after each pass, a
// QR fit's rank, and the firstorderopt of each fit; and the one check of a
// fit's options.
#include <cstddef>
#include <cstdlib>

#include "fits/fit_design.h"
#include "fits/normal_equations.h"
#include "fits/overlap.h"
#include "fits/qr_factor.h"
#include "fits/qr_fit.h"
#include "kernels/kernels.h"
#include "marl/solver.h"

namespace marl {

namespace detail {

Status checkFitOptions(const Options& options, bool watched) {
  const Equilibration e = options.equilibrate;
  if (e != Equilibration::kDefault && e != Equilibration::kOff && e != Equilibration::kOn) {
    return Status::kBadOptions;
  }
  if (options.method == Method::kCg) return Status::kOk;
  if (options.method != Method::kQr) return Status::kBadOptions;
  if (options.maxIterations != 0 || e == Equilibration::kOff || watched) {
    return Status::kBadOptions;
  }
  return Status::kOk;
}

}  // namespace detail

namespace {

// firstOrderOptimality of the data's problem from the normal equations A, b
// of columns scaled by 2^s_j (M) and 2^t (y): that problem's gradient is
// g'(j) = g(j) * 2^(s_j + t) at x'(k) = x(k) * 2^(t - s_k), so each g(j) is
// g'(j) scaled back, rounded once where it leaves the range, and the largest
// of them is taken as firstOrderOptimality takes it.
double scaledOptimality(const double* A, const double* b, const int* s, int t, const double* x) {
  double xs[kDim];
  for (int k = 0; k < kDim; ++k) xs[k] = detail::timesPowerOfTwo(x[k], t - s[k]);
  double g[kDim];
  matVec(A, xs, g, kDim);
  double largest = 0.0;
  for (int j = 0; j < kDim; ++j) {
    const double gj = detail::timesPowerOfTwo(g[j] - b[j], -t - s[j]);
    const double size = gj < 0.0 ? -gj : gj;
    if (size > largest || size != size) largest = size;
  }
  return largest;
}

}  // namespace

Status fitLeastSquares(const double* M, std::size_t rows, const double* Y, std::size_t count,
                       double* X, SolveReport* reports, const Options& options, PassCallback onPass,
                       void* user, int* rank) {
  if (options.method != Method::kQr || rank == nullptr) {
    return detail::fitLeastSquaresWatched(M, rows, Y, count, X, reports, options, onPass, user);
  }
  const Status checked = detail::checkFitOptions(options, onPass != nullptr);
  if (checked != Status::kOk) return checked;
  return detail::fitByQr(M, rows, Y, count, X, reports, options.threads, rank);
}

Status fitOptimality(const double* M, std::size_t rows, const double* Y, std::size_t count,
                     const double* X, const Options& options, double* optimality) {
  if (options.method != Method::kCg && options.method != Method::kQr) return Status::kBadOptions;
  if (rows == 0 || count == 0) return Status::kEmpty;
  if (M == nullptr || Y == nullptr || X == nullptr || optimality == nullptr) return Status::kNull;
  const detail::Extent os{optimality, count * sizeof(double)};
  if (os.overlaps({M, rows * kDim * sizeof(double)}) ||
      os.overlaps({Y, rows * count * sizeof(double)}) ||
      os.overlaps({X, count * kDim * sizeof(double)})) {
    return Status::kOverlap;
  }
  if (options.method == Method::kQr) {
    return detail::qrFitOptimality(M, rows, Y, count, X, options.threads, optimality);
  }
  // A once, as the fit forms it, and each column's b in turn; from scaled
  // columns where any A(j, j) or c leaves the range in which the fit forms
  // them as given (formedInRange), so that the gradient holds its digits.
  double A[kMatrixDoubles];
  double b[kDim];
  double c;
  const detail::KernelTable& table = detail::selectedTable();
  detail::formMatrixOn(table, M, rows, A);
  // c = y'y in the order every kernel path forms it, so the fit's choice.
  bool inRange = detail::formedInRange(M, rows, A, Y, 0, nullptr);
  for (std::size_t n = 0; n < count && inRange; ++n) {
    const double* y = Y + n * rows;
    c = 0.0;
    for (std::size_t i = 0; i < rows; ++i) c = c + y[i] * y[i];
    inRange = detail::formedInRange(M, rows, A, y, 1, &c);
  }
  if (inRange) {
    for (std::size_t n = 0; n < count; ++n) {
      detail::formRightHandSideOn(table, M, rows, Y + n * rows, b, &c);
      optimality[n] = firstOrderOptimality(A, b, X + n * kDim);
    }
    return Status::kOk;
  }
  detail::ScaledColumns scaled;
  if (!scaled.copy(M, rows, Y, count)) return Status::kNoMemory;
  detail::formMatrixOn(table, scaled.M, rows, A);
  for (std::size_t n = 0; n < count; ++n) {
    detail::formRightHandSideOn(table, scaled.M, rows, scaled.Y + n * rows, b, &c);
    optimality[n] = scaledOptimality(A, b, scaled.exponentM, scaled.exponentY[n], X + n * kDim);
  }
  return Status::kOk;
}

}  // namespace marl
