// The Householder factorization and the exactly scaled norms; the order of
// every operation is the one docs/bits.md writes out. The sums are
// independent of each other, so the loops carry several of them side by side
// (one column each), but each sum runs in row order from +0.0 with one
// accumulator, every product rounded before it is added.
#include "fits/qr_factor.h"

#include <atomic>
#include <cmath>

#include "platform/platform.h"

namespace marl::detail {

namespace {

constexpr std::size_t kColumns = static_cast<std::size_t>(kDim);
// The power-of-two exponents the scaling takes: 2^1023 is the largest power
// of two, 2^-1022 the smallest normal one (so that the scaling is exact for
// every entry that is not itself tiny).
constexpr int kMaxScaleExponent = 1023;
constexpr int kMinScaleExponent = -1022;
constexpr double kLargest = 1.7976931348623157e308;

// t[q] = sum over i of v[i] * a[q][i], i = 0 .. n-1, for G columns a[q] at
// once: G independent sums, each in index order from +0.0.
template <std::size_t G>
void dots(const double* v, const double* const* a, std::size_t n, double* t) {
  double s[G];
  for (std::size_t q = 0; q < G; ++q) s[q] = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double vi = v[i];
    for (std::size_t q = 0; q < G; ++q) s[q] = s[q] + vi * a[q][i];
  }
  for (std::size_t q = 0; q < G; ++q) t[q] = s[q];
}

void dotsOf(std::size_t g, const double* v, const double* const* a, std::size_t n, double* t) {
  switch (g) {
    case 1:
      dots<1>(v, a, n, t);
      break;
    case 2:
      dots<2>(v, a, n, t);
      break;
    case 3:
      dots<3>(v, a, n, t);
      break;
    default:
      dots<4>(v, a, n, t);
      break;
  }
}

// a[i] = a[i] - u * v[i], i = 0 .. n-1: the product rounded, then the
// difference. Each element is its own operation, so any vector width gives
// the same bits.
void update(double* a, double u, const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) a[i] = a[i] - u * v[i];
}

}  // namespace

int scaleExponent(double big) {
  if (!(big > 0.0) || !(big <= kLargest)) return 0;
  int e = 0;
  std::frexp(big, &e);
  int k = -e;
  if (k > kMaxScaleExponent) k = kMaxScaleExponent;
  if (k < kMinScaleExponent) k = kMinScaleExponent;
  return k;
}

double largestMagnitude(const double* x, std::size_t n) {
  // The largest of the magnitudes that are numbers (a NaN never compares
  // greater) is one value whatever the order they are taken in, so four
  // running maxima over every fourth entry, then the largest of them, give
  // the same bits as one in index order, four times as fast.
  double big[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t l = 0; l < 4; ++l) {
      const double a = std::fabs(x[i + l]);
      if (a > big[l]) big[l] = a;
    }
  }
  for (; i < n; ++i) {
    const double a = std::fabs(x[i]);
    if (a > big[0]) big[0] = a;
  }
  double largest = big[0];
  for (std::size_t l = 1; l < 4; ++l) {
    if (big[l] > largest) largest = big[l];
  }
  return largest;
}

double powerOfTwo(int k) { return std::ldexp(1.0, k); }

double timesPowerOfTwo(double x, int n) {
  // Zero, infinite and NaN x keep their value; so does every x when n = 0.
  if (n == 0 || x == 0.0 || !(std::fabs(x) <= kLargest)) return x;
  int e = 0;
  const double m = std::frexp(x, &e);  // x = m * 2^e, |m| in [0.5, 1)
  const int t = e + n;                 // x * 2^n = m * 2^t
  // |m| * 2^t >= 2^1023 * 2 = 2^1024: beyond the largest double.
  if (t > 1024) return std::copysign(static_cast<double>(INFINITY), x);
  // Normal results are exact: (2m) * 2^(t-1) with 2^(t-1) a normal power.
  if (t >= -1021) return (m * 2.0) * powerOfTwo(t - 1);
  // Below half the smallest subnormal: a signed zero.
  if (t < -1075) return std::copysign(0.0, x);
  // Subnormal results: (2m) * 2^-1022 is exact and normal, and the one
  // multiplication by 2^(t + 1021) rounds once, to nearest even.
  return ((m * 2.0) * powerOfTwo(-1022)) * powerOfTwo(t + 1021);
}

ScaledSquares scaledSumOfSquares(const double* x, std::size_t n) {
  // The largest magnitude; a NaN never compares greater and is left to the
  // sum below.
  const int k = scaleExponent(largestMagnitude(x, n));
  const double scale = powerOfTwo(k);
  // The sum of (x[i] * 2^k)^2 in index order from +0.0; the scaling is
  // exact for every entry that does not fall below the normal range.
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = x[i] * scale;
    sum = sum + t * t;
  }
  return ScaledSquares{sum, -2 * k};
}

double scaledNorm(const double* x, std::size_t n) {
  const ScaledSquares q = scaledSumOfSquares(x, n);
  // 2^-k, exact: -k lies in -1023 .. 1022, and 2^-1023 is a subnormal power
  // of two.
  return std::sqrt(q.sum) * powerOfTwo(q.exponent / 2);
}

double sumOfSquares(const double* x, std::size_t n) {
  const ScaledSquares q = scaledSumOfSquares(x, n);
  return timesPowerOfTwo(q.sum, q.exponent);
}

void reflectColumns(const double* F, std::size_t rows, std::size_t j, std::size_t pivot, double tau,
                    double* const* c, std::size_t g) {
  const double* v = F + j * rows + pivot;
  const std::size_t n = rows - pivot;
  const double* part[kReflectGroup];
  for (std::size_t q = 0; q < g; ++q) part[q] = c[q] + pivot;
  double t[kReflectGroup];
  dotsOf(g, v, part, n, t);
  for (std::size_t q = 0; q < g; ++q) update(c[q] + pivot, tau * t[q], v, n);
}

namespace {

// Steps 1 to 3 of column j of F (docs/bits.md) with the next reflector at
// row pivot and whole the norm of the scaled column before any reflector:
// the drop rule, else the reflector stored in place, its tau and beta.
// Returns whether the column is kept.
bool makeReflector(double* F, std::size_t rows, std::size_t j, std::size_t pivot, double whole,
                   double* diag, double* tau, std::ptrdiff_t* pivotRow) {
  double* column = F + j * rows;
  const double below = pivot < rows ? scaledNorm(column + pivot, rows - pivot) : 0.0;
  // Dropped: nothing left, or less than kRankTolerance of the column. A
  // NaN or an Inf compares false on both and keeps the column, so that it
  // reaches the results instead of vanishing into a coefficient of 0.
  if (below == 0.0 || below < kRankTolerance * whole) {
    diag[j] = 0.0;
    tau[j] = 0.0;
    pivotRow[j] = -1;
    return false;
  }
  // v = (x - beta*e1) / (alpha - beta), v[0] = 1; beta takes the sign
  // opposite to alpha's (+0.0 and -0.0 count as positive and negative) so
  // that alpha - beta adds magnitudes and never cancels.
  double* v = column + pivot;
  const std::size_t n = rows - pivot;
  const double alpha = v[0];
  const double beta = std::signbit(alpha) ? below : -below;
  const double delta = alpha - beta;
  v[0] = 1.0;
  for (std::size_t i = 1; i < n; ++i) v[i] = v[i] / delta;
  diag[j] = beta;
  tau[j] = (beta - alpha) / beta;
  pivotRow[j] = static_cast<std::ptrdiff_t>(pivot);
  return true;
}

// Step 4: H(j) = I - tau v v' on columns first .. last-1 of F,
// kReflectGroup at a time.
void reflectLater(double* F, std::size_t rows, std::size_t j, std::size_t pivot, double tauJ,
                  std::size_t first, std::size_t last) {
  for (std::size_t k = first; k < last; k += kReflectGroup) {
    const std::size_t g = last - k < kReflectGroup ? last - k : kReflectGroup;
    double* c[kReflectGroup];
    for (std::size_t q = 0; q < g; ++q) c[q] = F + (k + q) * rows;
    reflectColumns(F, rows, j, pivot, tauJ, c, g);
  }
}

constexpr std::size_t kG = kQrGroup;

// scaledNorm of each of the kG columns of a group laid out row by row
// (element q of row i at c[i * kG + q]): kG independent chains, each with
// the operations scaledNorm gives its column alone.
void groupNorms(const double* c, std::size_t rows, double* norm) {
  double big[kG];
  for (std::size_t q = 0; q < kG; ++q) big[q] = 0.0;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t q = 0; q < kG; ++q) {
      const double a = std::fabs(c[i * kG + q]);
      if (a > big[q]) big[q] = a;
    }
  }
  int k[kG];
  double scale[kG];
  double sum[kG];
  for (std::size_t q = 0; q < kG; ++q) {
    k[q] = scaleExponent(big[q]);
    scale[q] = powerOfTwo(k[q]);
    sum[q] = 0.0;
  }
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t q = 0; q < kG; ++q) {
      const double t = c[i * kG + q] * scale[q];
      sum[q] = sum[q] + t * t;
    }
  }
  for (std::size_t q = 0; q < kG; ++q) norm[q] = std::sqrt(sum[q]) * powerOfTwo(-k[q]);
}

}  // namespace

// One worker: groups of kG columns of F in increasing order from the
// counter. A group is copied scaled into the worker's scratch row by row,
// brought up to date with every reflector before it by the path's sweep
// (those already published first, then each as it is published), and its
// columns factored one by one; each column is published as soon as its
// reflector is made, so the next group's worker can go on. Every column
// gets the operations of the column-by-column order: the reflectors before
// it in increasing order, each sum in row order, one lane of the sweep.
void factorGroups(QrFactorJob& job, unsigned worker) {
  QrFactorView& f = *job.f;
  const std::size_t rows = job.rows;
  double* c = job.scratch + worker * kG * rows;
  for (;;) {
    // Relaxed: the counter only hands out numbers; the order between
    // groups is that of published.
    const int g = job.nextGroup.fetch_add(1, std::memory_order_relaxed);
    const std::size_t k0 = static_cast<std::size_t>(g) * kG;
    if (k0 >= kColumns) return;
    const std::size_t n = kColumns - k0 < kG ? kColumns - k0 : kG;
    // Each column scaled by the power of two of its largest entry; the
    // lanes past the last column hold +0.0 and are never copied out.
    const double* given[kG];
    double scale[kG];
    for (std::size_t q = 0; q < kG; ++q) {
      given[q] = q < n ? job.M + (k0 + q) * rows : nullptr;
      if (q < n) {
        f.exponent[k0 + q] = scaleExponent(largestMagnitude(given[q], rows));
        scale[q] = powerOfTwo(f.exponent[k0 + q]);
        f.scale[k0 + q] = scale[q];
      }
    }
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t q = 0; q < kG; ++q) c[i * kG + q] = q < n ? given[q][i] * scale[q] : 0.0;
    }
    double whole[kG];
    groupNorms(c, rows, whole);
    applyPublished(job, c, static_cast<int>(k0));
    std::size_t pivot = static_cast<std::size_t>(keptBefore(f, k0));
    // Column by column: the lane, up to date with every reflector before
    // it, is copied into F and its reflector made there; the sweep then
    // applies the reflector to the group's later lanes (and to the lanes
    // already copied out, whose values are no longer used).
    for (std::size_t q = 0; q < n; ++q) {
      const std::size_t j = k0 + q;
      double* column = job.F + j * rows;
      for (std::size_t i = 0; i < rows; ++i) column[i] = c[i * kG + q];
      const bool kept = makeReflector(job.F, rows, j, pivot, whole[q], f.diag, f.tau, f.pivotRow);
      job.published.store(static_cast<int>(j + 1), std::memory_order_release);
      if (!kept) continue;
      if (q + 1 < n)
        job.kernels->applyQTranspose(f, c, static_cast<int>(j), static_cast<int>(j + 1));
      ++pivot;
    }
  }
}

namespace {

void factorGroupsOf(void* shared, unsigned worker) {
  factorGroups(*static_cast<QrFactorJob*>(shared), worker);
}

}  // namespace

void applyPublished(const QrFactorJob& job, double* c, int need, bool pair) {
  const auto apply = pair ? job.kernels->applyQTransposePair : job.kernels->applyQTranspose;
  int done = 0;
  while (done < need) {
    int ready = job.published.load(std::memory_order_acquire);
    if (ready == done) {
      yieldThread();
      continue;
    }
    if (ready > need) ready = need;
    apply(*job.f, c, done, ready);
    done = ready;
  }
}

int qrFactor(const double* M, std::size_t rows, double* F, double* diag, double* tau,
             std::ptrdiff_t* pivotRow, int* exponent) {
  // Each column copied scaled by the power of two of its largest entry, and
  // the norm of the whole scaled column, before any reflector.
  double whole[kDim];
  for (std::size_t j = 0; j < kColumns; ++j) {
    const double* given = M + j * rows;
    double* column = F + j * rows;
    exponent[j] = scaleExponent(largestMagnitude(given, rows));
    const double scale = powerOfTwo(exponent[j]);
    for (std::size_t i = 0; i < rows; ++i) column[i] = given[i] * scale;
    whole[j] = scaledNorm(column, rows);
  }
  int rank = 0;
  std::size_t pivot = 0;  // the row of the next reflector
  for (std::size_t j = 0; j < kColumns; ++j) {
    if (!makeReflector(F, rows, j, pivot, whole[j], diag, tau, pivotRow)) continue;
    reflectLater(F, rows, j, pivot, tau[j], j + 1, kColumns);
    ++rank;
    ++pivot;
  }
  return rank;
}

QrFactorJob::QrFactorJob(const QrKernels& k, const double* m, std::size_t r, double* factors,
                         QrFactorView* view, double* s)
    : kernels(&k), M(m), rows(r), f(view), F(factors), scratch(s) {
  view->F = factors;
  view->rows = r;
}

int qrFactorOn(const QrKernels& kernels, const double* M, std::size_t rows, double* F,
               QrFactorView* f, double* scratch, unsigned workers) {
  QrFactorJob job(kernels, M, rows, F, f, scratch);
  runOnThreads(workers < 1                 ? 1
               : workers > kQrFactorGroups ? kQrFactorGroups
                                           : workers,
               factorGroupsOf, &job);
  return rankOf(*f);
}

std::size_t qrFactorWorkers(std::size_t rows, std::size_t available) {
  std::size_t workers = 1 + rows / kQrFactorRowsPerWorker;
  if (workers > kQrFactorMostWorkers) workers = kQrFactorMostWorkers;
  if (workers > available) workers = available;
  return workers < 1 ? 1 : workers;
}

int keptBefore(const QrFactorView& f, std::size_t end) {
  int kept = 0;
  for (std::size_t j = 0; j < end; ++j) {
    if (f.pivotRow[j] >= 0) ++kept;
  }
  return kept;
}

int rankOf(const QrFactorView& f) { return keptBefore(f, kColumns); }

}  // namespace marl::detail
