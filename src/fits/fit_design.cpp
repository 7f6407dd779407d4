// General fits: fewer than kDim columns, weights and lscov's statistics, on
// top of the fit entries of kDim columns. docs/bits.md writes out the order
// of every operation here.
#include "fits/fit_design.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fits/overlap.h"
#include "fits/qr_fit.h"
#include "fits/qr_solve.h"
#include "kernels/kernels.h"
#include "platform/platform.h"

namespace marl::detail {

namespace {

constexpr std::size_t kColumns = static_cast<std::size_t>(kDim);

// a * b, or SIZE_MAX when that overflows: an extent that large overlaps
// everything and a workspace that large is never allocated.
std::size_t times(std::size_t a, std::size_t b) {
  if (b != 0 && a > SIZE_MAX / b) return SIZE_MAX;
  return a * b;
}

// a + b, or SIZE_MAX when that overflows.
std::size_t plus(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

std::size_t bytesOf(std::size_t doubles) { return times(doubles, sizeof(double)); }

bool anyOverlap(const Extent* outputs, std::size_t outputCount, const Extent* inputs,
                std::size_t inputCount) {
  for (std::size_t o = 0; o < outputCount; ++o) {
    if (outputs[o].start == nullptr) continue;
    for (std::size_t i = 0; i < inputCount; ++i) {
      if (inputs[i].start != nullptr && outputs[o].overlaps(inputs[i])) return true;
    }
    for (std::size_t p = o + 1; p < outputCount; ++p) {
      if (outputs[p].start != nullptr && outputs[o].overlaps(outputs[p])) return true;
    }
  }
  return false;
}

// The inverse of R and the product R^-1 R^-T over the kept columns of a
// factorization (of the columns as qrFactor scaled them): T(j, l) and C(j, k) at T[l*kDim + j] and
// C[k*kDim + j].
//   T(l, l) = 1 / R(l, l);
//   T(j, l) = -(sum over kept k, j < k <= l, in increasing k, of
//               R(j, k) * T(k, l)) / R(j, j), kept j < l from the last down;
//   C(j, k) = C(k, j) = sum over kept l >= k, in increasing l, of
//             T(j, l) * T(k, l), for kept j <= k.
// R(j, k) is F(p_j, k), with p_j the pivot row of column j.
void inverseProduct(const double* F, std::size_t rows, const double* diag,
                    const std::ptrdiff_t* pivotRow, std::size_t columns, double* T, double* C) {
  for (std::size_t l = 0; l < columns; ++l) {
    if (pivotRow[l] < 0) continue;
    double* t = T + l * kColumns;
    t[l] = 1.0 / diag[l];
    for (std::size_t j = l; j-- > 0;) {
      if (pivotRow[j] < 0) continue;
      const std::size_t p = static_cast<std::size_t>(pivotRow[j]);
      double s = 0.0;
      for (std::size_t k = j + 1; k <= l; ++k) {
        if (pivotRow[k] < 0) continue;
        s = s + F[k * rows + p] * t[k];
      }
      t[j] = (-s) / diag[j];
    }
  }
  for (std::size_t k = 0; k < columns; ++k) {
    if (pivotRow[k] < 0) continue;
    for (std::size_t j = 0; j <= k; ++j) {
      if (pivotRow[j] < 0) continue;
      double s = 0.0;
      for (std::size_t l = k; l < columns; ++l) {
        if (pivotRow[l] < 0) continue;
        s = s + T[l * kColumns + j] * T[l * kColumns + k];
      }
      C[k * kColumns + j] = s;
      C[j * kColumns + k] = s;
    }
  }
}

// Columns of Y whose residuals one sweep over the design forms together:
// each reads a column of D once for all of them, and each residual element
// keeps its own sum in its own order.
constexpr std::size_t kResidualGroup = 4;

// What the workers of one fitStatistics call share; all but the counters
// is read only, and each worker writes its own columns of the results.
struct StatisticsJob {
  const double* D = nullptr;
  std::size_t kept = 0;
  std::size_t columns = 0;
  const double* E = nullptr;
  std::size_t count = 0;
  const double* X = nullptr;
  const std::ptrdiff_t* pivotRow = nullptr;
  const double* C = nullptr;       // kDim x kDim, R^-1 R^-T of the kept scaled columns
  const int* exponent = nullptr;   // e_j, the power of two of each column in the factors
  double degrees = 0.0;            // kept - rank, 0 when there is no degree of freedom
  FitStatistics* out = nullptr;    // stdx, mse, covariance; null when none is asked for
  SolveReport* reports = nullptr;  // a QR fit's objectives, or null
  double* optimality = nullptr;    // a QR fit's firstorderopt, or null
  int scaleOf[kDim] = {};          // with optimality: the scaleExponent of each column of D
  double* scratch = nullptr;       // kResidualGroup*kept doubles per worker
  std::atomic<std::size_t> nextWorker{0};
  std::atomic<std::size_t> nextGroup{0};
};

// stdx, mse and S of column n of Y from its sum of squared residuals,
// q * 2^qExponent (scaledSumOfSquares), and C' of the scaled columns: each
// value is formed from q / (m - r) and C' and brought to the data's units by
// one power of two at the end, so that stdx and S, which do not change when
// M and y are scaled together, stay finite where mse or C alone leave the
// doubles. Wherever they stay normal this is bit for bit mse * C, as the
// scaling of every factor is exact there.
void columnStatistics(const StatisticsJob& job, std::size_t n, ScaledSquares squares) {
  const std::size_t columns = job.columns;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const bool free = job.degrees > 0.0;
  const double scaledMse = squares.sum / job.degrees;
  const double mse = free ? timesPowerOfTwo(scaledMse, squares.exponent) : nan;
  if (job.out->mse != nullptr) job.out->mse[n] = mse;
  if (job.out->stdx != nullptr) {
    double* stdx = job.out->stdx + n * columns;
    for (std::size_t j = 0; j < columns; ++j) {
      if (!free) {
        stdx[j] = nan;
      } else if (job.pivotRow[j] < 0) {
        stdx[j] = 0.0;
      } else {
        // Both exponents are even: the root takes half of their sum exactly.
        const int half = squares.exponent / 2 + job.exponent[j];
        stdx[j] = timesPowerOfTwo(std::sqrt(scaledMse * job.C[j * kColumns + j]), half);
      }
    }
  }
  if (job.out->covariance != nullptr) {
    double* S = job.out->covariance + n * columns * columns;
    for (std::size_t k = 0; k < columns; ++k) {
      for (std::size_t j = 0; j < columns; ++j) {
        double v = 0.0;
        if (!free) {
          v = nan;
        } else if (job.pivotRow[j] >= 0 && job.pivotRow[k] >= 0) {
          v = timesPowerOfTwo(scaledMse * job.C[k * kColumns + j],
                              squares.exponent + job.exponent[j] + job.exponent[k]);
        }
        S[k * columns + j] = v;
      }
    }
  }
}

// s[q](i) = s[q](i) + D(i, j) * x[q](j) for j = from .. to-1 in increasing
// j, every row and every one of the g columns: one read of each column of D
// for the whole group.
void accumulate(const StatisticsJob& job, std::size_t from, std::size_t to, const double* const* x,
                std::size_t g, double* const* s) {
  const std::size_t kept = job.kept;
  for (std::size_t j = from; j < to; ++j) {
    const double* column = job.D + j * kept;
    for (std::size_t q = 0; q < g; ++q) {
      const double xj = x[q][j];
      double* sq = s[q];
      for (std::size_t i = 0; i < kept; ++i) sq[i] = sq[i] + column[i] * xj;
    }
  }
}

// fitOptimality of the g residuals r[q], with each column of D read once
// for all of them: per residual, g(j) = the sum over i in increasing order
// of (D(i, j) * 2^a_j) * (r(i) * 2^b), |g(j)| scaled back by 2^(-a_j - b),
// and the largest over j in increasing j, a NaN kept; a_j is the job's
// scaleOf[j], taken once per call.
void groupOptimality(const StatisticsJob& job, std::size_t first, std::size_t g, double* const* r) {
  const std::size_t kept = job.kept;
  // A partial group repeats its first residual in the slots it does not
  // fill, so that the sums run four abreast (independent chains) and the
  // repeats are dropped.
  const double* rq[kResidualGroup];
  int rExponent[kResidualGroup];
  double rScale[kResidualGroup];
  double largest[kResidualGroup];
  for (std::size_t q = 0; q < kResidualGroup; ++q) {
    rq[q] = r[q < g ? q : 0];
    rExponent[q] = scaleExponent(largestMagnitude(rq[q], kept));
    rScale[q] = powerOfTwo(rExponent[q]);
    largest[q] = 0.0;
  }
  for (std::size_t j = 0; j < kColumns; ++j) {
    const double* column = job.D + j * kept;
    const int mExponent = job.scaleOf[j];
    const double mScale = powerOfTwo(mExponent);
    double sum[kResidualGroup] = {};
    for (std::size_t i = 0; i < kept; ++i) {
      const double m = column[i] * mScale;
      for (std::size_t q = 0; q < kResidualGroup; ++q) sum[q] = sum[q] + m * (rq[q][i] * rScale[q]);
    }
    for (std::size_t q = 0; q < g; ++q) {
      const double size = timesPowerOfTwo(std::fabs(sum[q]), -mExponent - rExponent[q]);
      // Once NaN, largest stays NaN: no comparison with it is true.
      if (size > largest[q] || size != size) largest[q] = size;
    }
  }
  for (std::size_t q = 0; q < g; ++q) job.optimality[first + q] = largest[q];
}

// The g columns of Y from `first`: the sums s(i) of D(i, j) x(j) over
// j < columns give the statistics' residual y - s (docs/bits.md); the same
// sums carried on over the added columns up to kDim give the residual of the
// fit on kDim columns, from which the objective and the firstorderopt come as
// fitObjective and fitOptimality form them.
void groupResiduals(const StatisticsJob& job, std::size_t first, std::size_t g, double* scratch) {
  const std::size_t kept = job.kept;
  const double* x[kResidualGroup];
  const double* y[kResidualGroup];
  double* s[kResidualGroup];
  for (std::size_t q = 0; q < g; ++q) {
    x[q] = job.X + (first + q) * kColumns;
    y[q] = job.E + (first + q) * kept;
    s[q] = scratch + q * kept;
    for (std::size_t i = 0; i < kept; ++i) s[q][i] = 0.0;
  }
  accumulate(job, 0, job.columns, x, g, s);
  if (job.out != nullptr) {
    for (std::size_t q = 0; q < g; ++q) {
      // scaledSumOfSquares of r(i) = y(i) - s(i), each r(i) formed again
      // for the sum rather than stored: s goes on to the added columns.
      double big = 0.0;
      for (std::size_t i = 0; i < kept; ++i) {
        const double a = std::fabs(y[q][i] - s[q][i]);
        if (a > big) big = a;
      }
      const int k = scaleExponent(big);
      const double scale = powerOfTwo(k);
      double sum = 0.0;
      for (std::size_t i = 0; i < kept; ++i) {
        const double t = (y[q][i] - s[q][i]) * scale;
        sum = sum + t * t;
      }
      columnStatistics(job, first + q, ScaledSquares{sum, -2 * k});
    }
  }
  if (job.reports == nullptr && job.optimality == nullptr) return;
  accumulate(job, job.columns, kColumns, x, g, s);
  for (std::size_t q = 0; q < g; ++q) {
    double* r = s[q];
    for (std::size_t i = 0; i < kept; ++i) r[i] = y[q][i] - r[i];
    if (job.reports != nullptr) {
      const ScaledSquares squares = scaledSumOfSquares(r, kept);
      SolveReport report{};
      // As fitObjective: a residual with an infinite or NaN entry has no
      // objective to report.
      report.objective = squares.sum <= std::numeric_limits<double>::max()
                             ? timesPowerOfTwo(squares.sum, squares.exponent - 1)
                             : std::nan("");
      job.reports[first + q] = report;
    }
  }
  if (job.optimality != nullptr) groupOptimality(job, first, g, s);
}

// One worker: groups of columns of Y from the counter until none is left.
void statisticsWorker(void* shared) {
  StatisticsJob& job = *static_cast<StatisticsJob*>(shared);
  const std::size_t me = job.nextWorker.fetch_add(1, std::memory_order_relaxed);
  double* scratch = job.scratch + me * kResidualGroup * job.kept;
  const std::size_t groups = (job.count + kResidualGroup - 1) / kResidualGroup;
  for (;;) {
    // Relaxed: the counter only hands out numbers; the results reach the
    // caller through the join.
    const std::size_t n = job.nextGroup.fetch_add(1, std::memory_order_relaxed);
    if (n >= groups) return;
    const std::size_t first = n * kResidualGroup;
    const std::size_t rest = job.count - first;
    groupResiduals(job, first, rest < kResidualGroup ? rest : kResidualGroup, scratch);
  }
}

}  // namespace

bool validWeights(const double* weights, std::size_t rows) {
  bool positive = false;
  for (std::size_t i = 0; i < rows; ++i) {
    const double w = weights[i];
    // Written so that NaN fails: no comparison with it is true.
    if (!(w >= 0.0 && w <= std::numeric_limits<double>::max())) return false;
    if (w > 0.0) positive = true;
  }
  return positive;
}

std::size_t keptRows(const double* weights, std::size_t rows) {
  if (weights == nullptr) return rows;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    if (weights[i] > 0.0) ++kept;
  }
  return kept;
}

Status checkFitArguments(const FitArguments& a, const FitStatistics* statistics) {
  if (a.columns == 0 || a.columns > kColumns) return Status::kBadColumns;
  if (a.rows == 0 || a.count == 0) return Status::kEmpty;
  if (a.M == nullptr || a.Y == nullptr || a.X == nullptr) return Status::kNull;
  if (a.weights != nullptr && !validWeights(a.weights, a.rows)) return Status::kBadWeights;
  const Extent inputs[] = {
      {a.M, bytesOf(times(a.rows, a.columns))},
      {a.Y, bytesOf(times(a.rows, a.count))},
      {a.weights, bytesOf(a.rows)},
  };
  const FitStatistics none{};
  const FitStatistics& s = statistics != nullptr ? *statistics : none;
  const Extent outputs[] = {
      {a.X, bytesOf(times(a.columns, a.count))},
      {a.reports, times(a.count, sizeof(SolveReport))},
      {s.stdx, bytesOf(times(a.columns, a.count))},
      {s.mse, bytesOf(a.count)},
      {s.covariance, bytesOf(times(times(a.columns, a.columns), a.count))},
      {s.optimality, bytesOf(a.count)},
      {statistics != nullptr ? &statistics->rank : nullptr, sizeof(int)},
      {a.rank, sizeof(int)},
  };
  if (anyOverlap(outputs, sizeof outputs / sizeof outputs[0], inputs,
                 sizeof inputs / sizeof inputs[0])) {
    return Status::kOverlap;
  }
  return Status::kOk;
}

void formDesign(const FitArguments& a, double* D, double* E) {
  const std::size_t kept = keptRows(a.weights, a.rows);
  for (std::size_t j = 0; j < kColumns; ++j) {
    double* d = D + j * kept;
    if (j >= a.columns) {
      for (std::size_t k = 0; k < kept; ++k) d[k] = 0.0;
      continue;
    }
    const double* m = a.M + j * a.rows;
    if (a.weights == nullptr) {
      std::memcpy(d, m, kept * sizeof(double));
      continue;
    }
    std::size_t k = 0;
    for (std::size_t i = 0; i < a.rows; ++i) {
      if (a.weights[i] > 0.0) d[k++] = m[i] * std::sqrt(a.weights[i]);
    }
  }
  if (a.weights == nullptr) return;
  for (std::size_t n = 0; n < a.count; ++n) {
    const double* y = a.Y + n * a.rows;
    double* e = E + n * kept;
    std::size_t k = 0;
    for (std::size_t i = 0; i < a.rows; ++i) {
      if (a.weights[i] > 0.0) e[k++] = y[i] * std::sqrt(a.weights[i]);
    }
  }
}

void restateQrReports(SolveReport* reports, std::size_t count, int rank, std::size_t columns) {
  if (reports == nullptr) return;
  const StopReason stop =
      static_cast<std::size_t>(rank) == columns ? StopReason::kQr : StopReason::kRankDeficient;
  for (std::size_t n = 0; n < count; ++n) {
    reports[n].stop = static_cast<int>(stop);
    reports[n].exit_flag = static_cast<int>(exitFlagOf(stop, reports[n].objective, 0.0));
  }
}

Status fitStatistics(const double* D, std::size_t kept, std::size_t columns, const double* E,
                     std::size_t count, const double* X, unsigned threads,
                     const QrFactorView* factors, const ResidualOutputs& outputs) {
  FitStatistics* statistics = outputs.statistics;
  const bool wanted =
      statistics != nullptr && (statistics->stdx != nullptr || statistics->mse != nullptr ||
                                statistics->covariance != nullptr);
  if (!wanted && outputs.reports == nullptr && outputs.optimality == nullptr) return Status::kOk;
  if (count == 0 || kept == 0) return Status::kOk;
  const std::size_t groups = (count + kResidualGroup - 1) / kResidualGroup;
  std::size_t workers = threads == 0 ? hardwareThreads() : threads;
  if (workers > groups) workers = groups;
  if (workers == 0) workers = 1;
  // F when the statistics factorize D themselves, T and C, then the
  // residuals of each worker.
  // F and the factorization's scratch (kQrGroup*kept doubles per worker of
  // it) when the statistics factorize D themselves, T and C, then the
  // residuals of each worker; the scratch of the factorization lies where
  // the residuals' goes, which it precedes.
  const bool factorize = wanted && factors == nullptr;
  const std::size_t factor = factorize ? times(kept, kColumns) : 0;
  const std::size_t square = wanted ? kColumns * kColumns : 0;
  const std::size_t perWorker = times(kResidualGroup, kept);
  std::size_t factorWorkers =
      factorize ? qrFactorWorkers(kept, threads == 0 ? hardwareThreads() : threads) : 0;
  const auto scratchFor = [&](std::size_t residualWorkers, std::size_t factoring) {
    const std::size_t residuals = times(residualWorkers, perWorker);
    const std::size_t factorScratch = times(factoring, times(kQrGroup, kept));
    return residuals > factorScratch ? residuals : factorScratch;
  };
  std::size_t doubles = plus(plus(factor, 2 * square), scratchFor(workers, factorWorkers));
  double* work = doubles == 0 || doubles >= SIZE_MAX / sizeof(double)
                     ? nullptr
                     : static_cast<double*>(std::malloc(doubles * sizeof(double)));
  if (work == nullptr && (workers > 1 || factorWorkers > 1)) {
    workers = 1;
    factorWorkers = factorize ? 1 : 0;
    doubles = plus(plus(factor, 2 * square), scratchFor(1, factorWorkers));
    work = doubles == 0 || doubles >= SIZE_MAX / sizeof(double)
               ? nullptr
               : static_cast<double*>(std::malloc(doubles * sizeof(double)));
  }
  if (work == nullptr) return Status::kNoMemory;
  QrFactorView own;
  int rank = 0;
  double* T = work + factor;
  double* C = T + square;
  if (wanted) {
    if (factorize) {
      // The same bits on any number of workers and any path (qr_factor.h).
      qrFactorOn(selectedTable().qr, D, kept, work, &own, C + square,
                 static_cast<unsigned>(factorWorkers));
      factors = &own;
    }
    rank = rankOf(*factors);
    const std::ptrdiff_t* pivotRow = factors->pivotRow;
    const bool covariance = statistics->stdx != nullptr || statistics->covariance != nullptr;
    if (covariance) {
      inverseProduct(factors->F, kept, factors->diag, pivotRow, columns, T, C);
      // The factors are those of D diag(2^e_j): (D'D)^-1 = diag(2^e_j) C
      // diag(2^e_k); columnStatistics applies the powers of two.
    }
  }
  StatisticsJob job;
  job.D = D;
  job.kept = kept;
  job.columns = columns;
  job.E = E;
  job.count = count;
  job.X = X;
  if (wanted) {
    job.pivotRow = factors->pivotRow;
    job.C = C;
    job.exponent = factors->exponent;
    job.degrees = kept > static_cast<std::size_t>(rank) ? static_cast<double>(kept - rank) : 0.0;
    job.out = statistics;
  }
  job.reports = outputs.reports;
  job.optimality = outputs.optimality;
  if (job.optimality != nullptr) {
    for (std::size_t j = 0; j < kColumns; ++j) {
      job.scaleOf[j] = scaleExponent(largestMagnitude(D + j * kept, kept));
    }
  }
  job.scratch = C + square;
  runOnThreads(static_cast<unsigned>(workers), statisticsWorker, &job);
  std::free(work);
  if (wanted) statistics->rank = rank;
  return Status::kOk;
}

Status qrFitOptimality(const double* M, std::size_t rows, const double* Y, std::size_t count,
                       const double* X, unsigned threads, double* optimality) {
  ResidualOutputs outputs;
  outputs.optimality = optimality;
  return fitStatistics(M, rows, kColumns, Y, count, X, threads, nullptr, outputs);
}

}  // namespace marl::detail

namespace marl {

Status fitLeastSquares(const double* M, std::size_t rows, std::size_t columns, const double* Y,
                       std::size_t count, const double* weights, double* X, SolveReport* reports,
                       const Options& options, FitStatistics* statistics) {
  using detail::times;
  const Status optionsChecked = detail::checkFitOptions(options, false);
  if (optionsChecked != Status::kOk) return optionsChecked;
  const detail::FitArguments a{M, rows, columns, Y, count, weights, X, reports};
  const Status checked = detail::checkFitArguments(a, statistics);
  if (checked != Status::kOk) return checked;

  // The design, Y and X of the fit on kDim columns: the caller's arrays, or
  // copies in one block.
  const std::size_t kept = detail::keptRows(weights, rows);
  const double* D = M;
  const double* E = Y;
  double* fitX = X;
  double* block = nullptr;
  if (!detail::asGiven(a)) {
    const std::size_t design = times(kept, detail::kColumns);
    const std::size_t data = weights != nullptr ? times(kept, count) : 0;
    const std::size_t solutions = columns < detail::kColumns ? times(detail::kColumns, count) : 0;
    const std::size_t doubles = detail::plus(detail::plus(design, data), solutions);
    if (doubles < SIZE_MAX / sizeof(double)) {
      block = static_cast<double*>(std::malloc(doubles * sizeof(double)));
    }
    if (block == nullptr) return Status::kNoMemory;
    double* ownD = block;
    double* ownE = weights != nullptr ? block + design : nullptr;
    detail::formDesign(a, ownD, ownE);
    D = ownD;
    if (ownE != nullptr) E = ownE;
    if (solutions != 0) fitX = block + design + data;
  }

  Status status = Status::kOk;
  int rank = 0;
  const bool wanted = statistics != nullptr &&
                      (statistics->stdx != nullptr || statistics->mse != nullptr ||
                       statistics->covariance != nullptr || statistics->optimality != nullptr);
  if (options.method == Method::kQr) {
    // With statistics the fit hands its factorization over, and its
    // objectives and firstorderopt come from the residuals the statistics
    // form: the same sums in the same order, each formed once.
    detail::QrFactorView factors;
    double* factorBlock = nullptr;
    status = detail::fitByQr(D, kept, E, count, fitX, wanted ? nullptr : reports, options.threads,
                             &rank, wanted ? &factors : nullptr, wanted ? &factorBlock : nullptr);
    if (status == Status::kOk && statistics != nullptr) {
      statistics->rank = rank;
      detail::ResidualOutputs outputs;
      outputs.statistics = statistics;
      outputs.reports = wanted ? reports : nullptr;
      outputs.optimality = statistics->optimality;
      status = detail::fitStatistics(D, kept, columns, E, count, fitX, options.threads,
                                     wanted ? &factors : nullptr, outputs);
    }
    std::free(factorBlock);
    if (status == Status::kOk) detail::restateQrReports(reports, count, rank, columns);
  } else {
    status = fitLeastSquares(D, kept, E, count, fitX, reports, options);
    if (status == Status::kOk && statistics != nullptr) {
      statistics->rank = -1;
      detail::ResidualOutputs outputs;
      outputs.statistics = statistics;
      status = detail::fitStatistics(D, kept, columns, E, count, fitX, options.threads, nullptr,
                                     outputs);
    }
    if (status == Status::kOk && statistics != nullptr && statistics->optimality != nullptr) {
      // The firstorderopt of the fit of E on the design, as the fit entries
      // of 69 columns give it.
      status = fitOptimality(D, kept, E, count, fitX, options, statistics->optimality);
    }
  }
  if (status == Status::kOk && fitX != X) {
    for (std::size_t n = 0; n < count; ++n) {
      std::memcpy(X + n * columns, fitX + n * detail::kColumns, columns * sizeof(double));
    }
  }
  std::free(block);
  return status;
}

}  // namespace marl
