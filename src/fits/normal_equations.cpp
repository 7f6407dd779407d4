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

// The rows a share has read (NormalShare::pace), or kIdle for one that no
// thread is forming: not taken yet, or finished. Each on a 64-byte stretch of
// its own, so that a thread's stores do not evict the line another thread is
// writing. (Not alignas: see firstCacheLine.)
constexpr std::size_t kIdle = SIZE_MAX;
struct PaceSlot {
  std::atomic<std::size_t> done{kIdle};
  char padding[64 - sizeof(std::atomic<std::size_t>)];
};

struct NormalRun;

// What the kernel of one share passes to paceShare.
struct SharePace {
  NormalRun* run;
  unsigned slot;
  std::size_t slowest;  // the fewest rows of any busy share when last looked at
};

struct NormalRun {
  const KernelTable* table;
  const NormalJob* job;
  NormalShare shares[kMaxShares];
  unsigned count;
  std::atomic<unsigned> next{0};
  // The most rows a share runs ahead of the slowest busy one; 0 for no bound.
  std::size_t lead = 0;
  SharePace paces[kMaxShares];
  PaceSlot slots[kMaxShares];
};

// The fewest rows read by a share that a thread is forming, kIdle for none.
std::size_t slowestShare(const NormalRun& run) {
  std::size_t slowest = kIdle;
  for (unsigned s = 0; s < run.count; ++s) {
    const std::size_t done = run.slots[s].done.load(std::memory_order_relaxed);
    if (done < slowest) slowest = done;
  }
  return slowest;
}

// Publishes the rows a share has read and waits while it is more than the
// run's lead ahead of the slowest busy share, so that the threads read each
// row block of M close together in time: from memory once, then from the
// shared cache. The slowest share never waits, and a share that no thread
// has taken does not count, so every busy share keeps moving, whichever
// threads started. Only the timing changes: each share still forms its own
// sums in row order.
//
// A thread that has waited kPatienceNanoseconds without the slowest share
// moving (on a machine with more busy threads than CPUs, where the slowest
// may wait long for one) stops pacing its share, so that no share waits long
// for a thread that is not running. On a machine with CPUs to spare, the
// slowest share moves a block of rows in microseconds.
constexpr std::uint64_t kPatienceNanoseconds = 200000;
void paceShare(void* with, std::size_t done) {
  SharePace& pace = *static_cast<SharePace*>(with);
  NormalRun& run = *pace.run;
  run.slots[pace.slot].done.store(done, std::memory_order_relaxed);
  std::uint64_t since = 0;
  while (done > run.lead && done - run.lead > pace.slowest) {
    const std::size_t slowest = slowestShare(run);
    // Rows only grow while a share is busy, so what was seen stays a bound
    // until a share is taken or finished.
    const bool moved = slowest != pace.slowest;
    pace.slowest = slowest;
    if (done - run.lead <= slowest) return;
    const std::uint64_t now = steadyNanoseconds();
    if (since == 0 || moved) {
      since = now;
    } else if (now - since > kPatienceNanoseconds) {
      pace.slowest = kIdle - run.lead;  // no more waits for this share
      return;
    }
    yieldThread();
  }
}

// Shares from the counter until none is left, so that the threads that
// started take all of them.
void formShares(void* arg) {
  NormalRun& run = *static_cast<NormalRun*>(arg);
  for (;;) {
    const unsigned s = run.next.fetch_add(1, std::memory_order_relaxed);
    if (s >= run.count) return;
    run.slots[s].done.store(0, std::memory_order_relaxed);
    run.table->formNormal(*run.job, run.shares[s]);
    run.slots[s].done.store(kIdle, std::memory_order_relaxed);
  }
}

// The products of A's pieces a0 .. a1-1 per row: one per sum.
double matrixProducts(int a0, int a1) {
  double products = 0.0;
  for (int p = a0; p < a1; ++p) {
    const NormalPiece piece = normalPiece(p);
    for (int k = piece.k0; k < piece.k1; ++k) {
      const int j0 = piece.firstJ(k);
      if (j0 < piece.j1) products += piece.j1 - j0;
    }
  }
  return products;
}

}  // namespace

void formNormalEquations(const KernelTable& table, const NormalJob& job, unsigned threads,
                         double productsPerThread, std::size_t leadRows) {
  const bool withA = job.A != nullptr;
  const double perColumn = kDim + 1;  // b's products and c's
  const double perRow =
      (withA ? matrixProducts(0, kNormalPieces) : 0.0) + perColumn * static_cast<double>(job.count);
  unsigned wanted = threads == 0 ? hardwareThreads() : threads;
  if (wanted > kMaxShares) wanted = kMaxShares;
  const double worth = perRow * static_cast<double>(job.rows) / productsPerThread;
  if (worth < wanted) wanted = worth < 1.0 ? 1u : static_cast<unsigned>(worth);
  NormalRun run;
  run.table = &table;
  run.job = &job;
  run.count = 0;
  const int pieces = withA ? kNormalPieces : 0;
  if (wanted <= 1) {
    run.shares[run.count++] = {0, pieces, 0, job.count};
  } else {
    // A's pieces, then Y's columns one by one, cut into `wanted` runs of
    // about equal products: a run ends where the boundary nearest its share
    // of the products falls.
    const double target = perRow / wanted;
    NormalShare share{0, 0, 0, 0};
    double taken = 0.0;
    int p = 0;
    std::size_t n = 0;
    while (p < pieces || n < job.count) {
      const double products = p < pieces ? matrixProducts(p, p + 1) : perColumn;
      const bool empty = share.a0 == share.a1 && share.n0 == share.n1;
      if (!empty && run.count + 1 < wanted && taken + products / 2 > target * (run.count + 1)) {
        run.shares[run.count++] = share;
        share = {p, p, n, n};
      }
      taken += products;
      if (p < pieces) {
        share.a1 = ++p;
      } else {
        share.n1 = ++n;
      }
    }
    run.shares[run.count++] = share;
  }
  if (run.count == 1) {
    table.formNormal(job, run.shares[0]);
    return;
  }
  if (leadRows == kLeadBySize) {
    leadRows = job.rows * kRowBytes > kPacedFromBytes ? kLeadBytes / kRowBytes : 0;
  }
  if (leadRows != 0) {
    run.lead = leadRows;
    for (unsigned s = 0; s < run.count; ++s) {
      run.paces[s] = {&run, s, 0};
      run.shares[s].pace = paceShare;
      run.shares[s].paceWith = &run.paces[s];
    }
  }
  runOnThreads(run.count, formShares, &run);
}

void formMatrixOn(const KernelTable& table, const double* M, std::size_t rows, double* A) {
  const NormalJob job{M, rows, nullptr, 0, A, nullptr, nullptr};
  table.formNormal(job, {0, kNormalPieces, 0, 0});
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
