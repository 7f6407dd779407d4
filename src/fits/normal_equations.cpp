// The normal equations of least-squares fits, A = M'M, b = M'y, c = y'y,
// formed from the data in a fixed order (see normal_equations.h).
#include "fits/normal_equations.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "fits/overlap.h"
#include "fits/qr_factor.h"
#include "platform/platform.h"

namespace marl {
namespace detail {

namespace {

// Shares at most, whatever the hardware.
constexpr unsigned kMaxShares = 64;

struct NormalRun {
  const KernelTable* table;
  const NormalJob* job;
  NormalShare shares[kMaxShares];
  unsigned count;
  std::atomic<unsigned> next{0};
};

// Shares from the counter until none is left, so that the threads that
// started take all of them.
void formShares(void* arg) {
  NormalRun& run = *static_cast<NormalRun*>(arg);
  for (;;) {
    const unsigned s = run.next.fetch_add(1, std::memory_order_relaxed);
    if (s >= run.count) return;
    run.table->formNormal(*run.job, run.shares[s]);
  }
}

// The products of A's columns k0 .. k1-1 per row: kDim - k each.
double matrixProducts(int k0, int k1) {
  double products = 0.0;
  for (int k = k0; k < k1; ++k) products += kDim - k;
  return products;
}

}  // namespace

void formNormalEquations(const KernelTable& table, const NormalJob& job, unsigned threads,
                         double productsPerThread) {
  const bool withA = job.A != nullptr;
  const double perColumn = kDim + 1;  // b's products and c's
  const double perRow =
      (withA ? matrixProducts(0, kDim) : 0.0) + perColumn * static_cast<double>(job.count);
  unsigned wanted = threads == 0 ? hardwareThreads() : threads;
  if (wanted > kMaxShares) wanted = kMaxShares;
  const double worth = perRow * static_cast<double>(job.rows) / productsPerThread;
  if (worth < wanted) wanted = worth < 1.0 ? 1u : static_cast<unsigned>(worth);
  NormalRun run;
  run.table = &table;
  run.job = &job;
  run.count = 0;
  if (wanted <= 1) {
    run.shares[run.count++] = {0, withA ? kDim : 0, 0, job.count};
  } else {
    // A's columns in steps of kNormalColumnStep, then Y's columns one by
    // one, cut into `wanted` runs of about equal products.
    const double target = perRow / wanted;
    NormalShare share{0, 0, 0, 0};
    double taken = 0.0;
    int k = 0;
    std::size_t n = 0;
    while (run.count + 1 < wanted) {
      if (withA && k < kDim) {
        const int k1 = k + kNormalColumnStep < kDim ? k + kNormalColumnStep : kDim;
        taken += matrixProducts(k, k1);
        k = k1;
        share.k1 = k;
      } else if (n < job.count) {
        taken += perColumn;
        share.n1 = ++n;
      } else {
        break;
      }
      if (taken >= target * (run.count + 1)) {
        run.shares[run.count++] = share;
        share = {k, k, n, n};
      }
    }
    share.k1 = withA ? kDim : 0;
    share.n1 = job.count;
    run.shares[run.count++] = share;
  }
  if (run.count == 1) {
    table.formNormal(job, run.shares[0]);
    return;
  }
  runOnThreads(run.count, formShares, &run);
}

void formMatrixOn(const KernelTable& table, const double* M, std::size_t rows, double* A) {
  const NormalJob job{M, rows, nullptr, 0, A, nullptr, nullptr};
  table.formNormal(job, {0, kDim, 0, 0});
}

void formRightHandSideOn(const KernelTable& table, const double* M, std::size_t rows,
                         const double* y, double* b, double* c) {
  const NormalJob job{M, rows, y, 1, nullptr, b, c};
  table.formNormal(job, {0, 0, 0, 1});
}

namespace {

// A sum of squares s of column x (rows values) that formed in range, or that
// no scaling of x would change.
bool squaresInRange(double s, const double* x, std::size_t rows) {
  if (s >= 0x1p-900 && s <= 0x1p900) return true;
  if (s != s) return true;  // NaN data
  const double big = largestMagnitude(x, rows);
  return big == 0.0 || big > 0x1.fffffffffffffp1023 || big != big;
}

// Column x times 2^s into out, s from its largest magnitude.
int scaleColumn(const double* x, std::size_t rows, double* out) {
  const int s = scaleExponent(largestMagnitude(x, rows));
  const double factor = powerOfTwo(s);
  for (std::size_t i = 0; i < rows; ++i) out[i] = x[i] * factor;
  return s;
}

}  // namespace

bool formedInRange(const double* M, std::size_t rows, const double* A, const double* Y,
                   std::size_t count, const double* C) {
  for (int j = 0; j < kDim; ++j) {
    if (!squaresInRange(A[j * kDim + j], M + static_cast<std::size_t>(j) * rows, rows)) {
      return false;
    }
  }
  for (std::size_t n = 0; n < count; ++n) {
    if (!squaresInRange(C[n], Y + n * rows, rows)) return false;
  }
  return true;
}

ScaledColumns::~ScaledColumns() {
  std::free(M);
  std::free(Y);
  std::free(exponentY);
}

bool ScaledColumns::copy(const double* givenM, std::size_t rows, const double* givenY,
                         std::size_t count) {
  // The fits check for empty data first; none comes here.
  if (rows == 0 || count == 0) return false;
  const std::size_t limit = SIZE_MAX / sizeof(double);
  if (rows > limit / kDim || rows > limit / count) return false;
  M = static_cast<double*>(std::malloc(rows * kDim * sizeof(double)));
  Y = static_cast<double*>(std::malloc(rows * count * sizeof(double)));
  exponentY = static_cast<int*>(std::malloc(count * sizeof(int)));
  if (M == nullptr || Y == nullptr || exponentY == nullptr) return false;
  for (int j = 0; j < kDim; ++j) {
    const std::size_t at = static_cast<std::size_t>(j) * rows;
    exponentM[j] = scaleColumn(givenM + at, rows, M + at);
  }
  for (std::size_t n = 0; n < count; ++n) {
    exponentY[n] = scaleColumn(givenY + n * rows, rows, Y + n * rows);
  }
  return true;
}

namespace {

Status checkNormalEquations(const double* M, std::size_t rows, const double* Y, std::size_t count,
                            const double* A, const double* b, const double* c) {
  if (rows == 0 || count == 0) return Status::kEmpty;
  if (M == nullptr || Y == nullptr || A == nullptr || b == nullptr || c == nullptr) {
    return Status::kNull;
  }
  const Extent m{M, rows * kDim * sizeof(double)};
  const Extent y{Y, rows * count * sizeof(double)};
  const Extent a{A, kMatrixDoubles * sizeof(double)};
  const Extent bs{b, count * kDim * sizeof(double)};
  const Extent cs{c, count * sizeof(double)};
  for (const Extent& out : {a, bs, cs}) {
    if (out.overlaps(m) || out.overlaps(y)) return Status::kOverlap;
  }
  if (a.overlaps(bs) || a.overlaps(cs) || bs.overlaps(cs)) return Status::kOverlap;
  return Status::kOk;
}

}  // namespace

Status normalEquationsOn(const KernelTable& table, const double* M, std::size_t rows,
                         const double* Y, std::size_t count, double* A, double* b, double* c,
                         unsigned threads) {
  const Status status = checkNormalEquations(M, rows, Y, count, A, b, c);
  if (status != Status::kOk) return status;
  formNormalEquations(table, {M, rows, Y, count, A, b, c}, threads);
  return Status::kOk;
}

}  // namespace detail

Status normalEquations(const double* M, std::size_t rows, const double* Y, std::size_t count,
                       double* A, double* b, double* c) {
  return detail::normalEquationsOn(detail::selectedTable(), M, rows, Y, count, A, b, c);
}

}  // namespace marl
