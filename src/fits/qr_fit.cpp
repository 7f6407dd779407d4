// The QR fit's entries: the argument checks, the workspace, the threads that
// share the columns of Y, and the reports. Which thread solves which group of
// columns changes no bit: each group is solved alone (qr_solve.h).
#include "fits/qr_fit.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "fits/fit_design.h"
#include "fits/overlap.h"
#include "kernels/kernels.h"
#include "platform/platform.h"

namespace marl::detail {

namespace {

constexpr std::size_t kColumns = static_cast<std::size_t>(kDim);

// The rows on which one worker with the scratch for two groups solves the
// columns of Y by pairs of groups: from where a pair's sweep, with twice the
// independent sums per row, outruns two sweeps of one group (on fewer rows a
// group's sweep runs from the L1 cache at its best), up to where the pair
// (16*rows doubles, 4 MB) would no longer stay in the L3 cache beside M.
constexpr std::size_t kQrPairFewestRows = 1024;
constexpr std::size_t kQrPairMostRows = 32768;

// What the workers of one qrFit call share; all but the counters is read
// only.
struct SolveJob {
  QrFactorJob* factoring = nullptr;
  unsigned factorWorkers = 0;  // the workers that take part in the factorization
  const QrFactorView* factors = nullptr;
  const QrKernels* kernels = nullptr;  // the QR part of the call's path's row
  const double* M = nullptr;
  const double* Y = nullptr;
  std::size_t count = 0;
  double* X = nullptr;
  double* scratch = nullptr;       // columns*rows doubles per worker
  std::size_t columns = kQrGroup;  // the columns of Y a worker takes at once
  bool refine = false;
  std::atomic<std::size_t> nextGroup{0};
};

// One worker: its part of the factorization (the first factorWorkers), then
// groups (or pairs of groups) of up to job.columns columns of Y from the
// counter until none is left, each solved in the worker's own scratch, its
// Q'y beside the factorization as the reflectors are published.
void solveGroups(void* shared, unsigned worker) {
  SolveJob& job = *static_cast<SolveJob*>(shared);
  if (worker < job.factorWorkers) factorGroups(*job.factoring, worker);
  const QrFactorView& f = *job.factors;
  const std::size_t rows = f.rows;
  const std::size_t columns = job.columns;
  double* scratch = job.scratch + worker * columns * rows;
  const std::size_t groups = (job.count + columns - 1) / columns;
  for (;;) {
    // Relaxed: the counter only hands out numbers; the columns each worker
    // writes reach the caller through the join.
    const std::size_t n = job.nextGroup.fetch_add(1, std::memory_order_relaxed);
    if (n >= groups) return;
    const std::size_t first = n * columns;
    const std::size_t g = job.count - first < columns ? job.count - first : columns;
    const double* y[kQrPair];
    double* x[kQrPair];
    for (std::size_t q = 0; q < g; ++q) {
      y[q] = job.Y + (first + q) * rows;
      x[q] = job.X + (first + q) * kColumns;
    }
    solveColumns(f, *job.kernels, job.M, y, g, job.refine, scratch, x, job.factoring);
  }
}

// What the workers that write the reports of one fitByQr call share.
struct ReportJob {
  const double* M = nullptr;
  std::size_t rows = 0;
  const double* Y = nullptr;
  const double* X = nullptr;
  std::size_t count = 0;
  SolveReport* reports = nullptr;
  StopReason stop = StopReason::kQr;
  double* scratch = nullptr;  // rows doubles per worker
  std::atomic<std::size_t> nextColumn{0};
};

// One worker: columns from the counter until none is left, each column's
// objective formed in the worker's scratch.
void writeReports(void* shared, unsigned worker) {
  ReportJob& job = *static_cast<ReportJob*>(shared);
  double* r = job.scratch + worker * job.rows;
  for (;;) {
    const std::size_t n = job.nextColumn.fetch_add(1, std::memory_order_relaxed);
    if (n >= job.count) return;
    SolveReport report{};
    report.objective = fitObjective(job.M, job.rows, job.Y + n * job.rows, job.X + n * kColumns, r);
    report.stop = static_cast<int>(job.stop);
    report.exit_flag = static_cast<int>(exitFlagOf(job.stop, report.objective, 0.0));
    job.reports[n] = report;
  }
}

// a * b, or 0 when that overflows a std::size_t.
std::size_t checkedProduct(std::size_t a, std::size_t b) {
  if (b != 0 && a > SIZE_MAX / b) return 0;
  return a * b;
}

}  // namespace

std::size_t qrWorkspaceDoubles(std::size_t rows, unsigned threads) {
  std::size_t workers = threads == 0 ? hardwareThreads() : threads;
  // At least two groups' scratch, so that one worker can solve by pairs.
  if (workers < 2) workers = 2;
  const std::size_t scratch = checkedProduct(workers, kQrGroup);
  if (scratch == 0 || scratch > SIZE_MAX - kColumns) return 0;
  const std::size_t doubles = checkedProduct(rows, kColumns + scratch);
  // Also 0 when the bytes of that many doubles do not fit.
  return doubles > SIZE_MAX / sizeof(double) ? 0 : doubles;
}

Status qrFit(const double* M, std::size_t rows, const double* Y, std::size_t count, double* X,
             int* rank, bool refine, double* work, std::size_t workDoubles, unsigned threads,
             QrFactorView* factors) {
  if (rows == 0 || count == 0) return Status::kEmpty;
  if (M == nullptr || Y == nullptr || X == nullptr || work == nullptr) return Status::kNull;
  const std::size_t factorDoubles = checkedProduct(rows, kColumns);
  const std::size_t oneWorker = checkedProduct(rows, kColumns + kQrGroup);
  if (oneWorker == 0 || workDoubles < oneWorker) return Status::kNull;
  const Extent ms{M, factorDoubles * sizeof(double)};
  const Extent ys{Y, rows * count * sizeof(double)};
  const Extent xs{X, count * kColumns * sizeof(double)};
  const Extent ws{work, workDoubles * sizeof(double)};
  if (xs.overlaps(ms) || xs.overlaps(ys) || xs.overlaps(ws) || ws.overlaps(ms) || ws.overlaps(ys)) {
    return Status::kOverlap;
  }
  if (rank != nullptr) {
    const Extent rs{rank, sizeof(int)};
    if (rs.overlaps(ms) || rs.overlaps(ys) || rs.overlaps(xs) || rs.overlaps(ws)) {
      return Status::kOverlap;
    }
  }

  // As many workers as were asked for, fit in the workspace and have work:
  // the factorization has kQrFactorGroups groups of columns to share, the
  // solves a group per kQrGroup columns of Y. They run on the same threads,
  // each worker solving once the factors are complete.
  std::size_t workers = threads == 0 ? hardwareThreads() : threads;
  const std::size_t fit = (workDoubles - factorDoubles) / (kQrGroup * rows);
  if (workers > fit) workers = fit;
  const std::size_t groups = (count + kQrGroup - 1) / kQrGroup;
  const std::size_t factorWorkers = qrFactorWorkers(rows, workers);
  if (workers > groups) workers = groups > factorWorkers ? groups : factorWorkers;
  const QrKernels& kernels = selectedTable().qr;
  QrFactorView f;
  QrFactorJob factoring(kernels, M, rows, work, &f, work + factorDoubles);
  SolveJob job;
  job.factoring = &factoring;
  job.factorWorkers = static_cast<unsigned>(factorWorkers);
  job.factors = &f;
  job.kernels = &kernels;
  job.M = M;
  job.Y = Y;
  job.count = count;
  job.X = X;
  job.scratch = work + factorDoubles;
  // By pairs of groups when the rows suit it, Y has more columns than a
  // group, and one worker runs with the scratch for two. One worker only: a
  // pair takes two workers' slots of the scratch, and with more workers the
  // second slot would be another worker's part of the factorization.
  if (rows >= kQrPairFewestRows && rows <= kQrPairMostRows && count > kQrGroup && workers == 1 &&
      fit >= 2) {
    job.columns = kQrPair;
  }
  job.refine = refine;
  runOnThreads(static_cast<unsigned>(workers), solveGroups, &job);
  const int found = rankOf(f);
  if (rank != nullptr) *rank = found;
  if (factors != nullptr) *factors = f;
  return Status::kOk;
}

Status fitByQr(const double* M, std::size_t rows, const double* Y, std::size_t count, double* X,
               SolveReport* reports, unsigned threads, int* rank, QrFactorView* factors,
               double** block) {
  const Status checked = checkFitArguments(
      FitArguments{M, rows, kColumns, Y, count, nullptr, X, reports, rank}, nullptr);
  if (checked != Status::kOk) return checked;
  // The workspace for the threads asked for, else for one (with the room
  // for pairs of groups, then without): the results are the same bits
  // either way, only slower.
  std::size_t doubles = qrWorkspaceDoubles(rows, threads);
  double* work =
      doubles == 0 ? nullptr : static_cast<double*>(std::malloc(doubles * sizeof(double)));
  if (work == nullptr) {
    threads = 1;
    doubles = qrWorkspaceDoubles(rows, 1);
    work = doubles == 0 ? nullptr : static_cast<double*>(std::malloc(doubles * sizeof(double)));
  }
  if (work == nullptr) {
    // rows * (kDim + kQrGroup) fits whenever the larger one-thread size did.
    doubles = doubles == 0 ? 0 : rows * (kColumns + kQrGroup);
    work = doubles == 0 ? nullptr : static_cast<double*>(std::malloc(doubles * sizeof(double)));
    if (work == nullptr) return Status::kNoMemory;
  }
  int found = 0;
  const bool keep = factors != nullptr && block != nullptr;
  const Status status =
      qrFit(M, rows, Y, count, X, &found, true, work, doubles, threads, keep ? factors : nullptr);
  if (status == Status::kOk && reports != nullptr) {
    // As many report workers as the threads asked for (0: the hardware's),
    // the columns and the scratch allow: the scratch past the factors holds
    // kQrGroup*rows doubles per worker that qrFit could run, rows each here.
    std::size_t workers = threads == 0 ? hardwareThreads() : threads;
    const std::size_t room = (doubles - rows * kColumns) / rows;
    if (workers > room) workers = room;
    if (workers > count) workers = count;
    ReportJob job;
    job.M = M;
    job.rows = rows;
    job.Y = Y;
    job.X = X;
    job.count = count;
    job.reports = reports;
    job.stop = found == kDim ? StopReason::kQr : StopReason::kRankDeficient;
    job.scratch = work + rows * kColumns;
    runOnThreads(static_cast<unsigned>(workers), writeReports, &job);
  }
  if (status == Status::kOk && keep) {
    *block = work;
  } else {
    std::free(work);
  }
  if (status == Status::kOk && rank != nullptr) *rank = found;
  return status;
}

}  // namespace marl::detail
