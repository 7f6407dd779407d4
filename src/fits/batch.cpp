// Many problems at once, each solved exactly as it would be alone: the
// batch entry, and the fits from raw data, which run as a batch on the
// shared A that they form first.
//
// Threads take problems from a shared counter, one at a time, so that slow
// and fast problems balance. A problem's run depends on its own data alone,
// never on which thread takes it, when, or what else runs: each solve keeps
// its state in its own thread's frame and writes only its own column of x
// and its own report.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fits/fit_design.h"
#include "fits/normal_equations.h"
#include "fits/overlap.h"
#include "fits/qr_factor.h"
#include "fits/qr_fit.h"
#include "kernels/kernels.h"
#include "marl/solver.h"
#include "platform/platform.h"

namespace marl {
namespace {

using detail::ArrangedCopy;
using detail::Extent;
using detail::KernelTable;

// Equilibration: the problem of a fit whose column j of M is scaled by 2^e_j
// and whose y by 2^k has the normal equations A(i, j) * 2^(e_i + e_j),
// b(j) * 2^(e_j + k) and c * 2^(2k), bit for bit, as long as no product or
// sum overflows or becomes subnormal; its solution is x_j * 2^(k - e_j) and
// its objective f * 2^(2k). So the library scales the formed A, b and c
// rather than the data, solves the scaled problem, and scales x and f back.
// The exponents depend only on the exponents of A(j, j) and c, so data in
// other units, by powers of two, gives the same scaled problem and hence x
// and f moved by exactly those powers.
//
// Targets: each A(j, j) into [1, 4), so that the columns weigh alike, and c
// into [2^20, 2^22). The level test (f <= 1e-6) is absolute; with c near
// 2^21 it sits some 2e-12 below the objective at x = 0, well under the
// noise of most fits, and the first trial step 1e-5 / (d'd) is not starved
// by a huge d'd. These are the ranges that fitted right in every unit
// tried, from 1e-6 to 1e4.
constexpr int kDiagonalExponent = 0;  // A(j, j) * 2^(2e_j) in [2^0, 2^2)
constexpr int kValueExponent = 20;    // c * 2^(2k) in [2^20, 2^22)

constexpr int kExponentBias = 1023;
constexpr int kExponentMax = 2046;  // of a finite double; 0 marks zero and subnormals
constexpr int kMantissaBits = 52;

std::uint64_t bitsOf(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

int biasedExponent(std::uint64_t u) { return static_cast<int>((u >> kMantissaBits) & 0x7ff); }

// The exponent that brings |v| into [2^low, 2^(low + 2)) when multiplied by
// its square, 2^(2s): -floor((p - low) / 2) for |v| in [2^p, 2^(p + 1)).
// 0 for a v that is zero, subnormal, infinite or NaN, which no scaling helps
// (a zero column of M: e_j = 0).
int squareScale(double v, int low) {
  const int biased = biasedExponent(bitsOf(v));
  if (biased == 0 || biased > kExponentMax) return 0;
  const int over = biased - kExponentBias - low;
  // Floor division by 2 of a value that may be negative.
  return over >= 0 ? -(over / 2) : (1 - over) / 2;
}

// *out = v * 2^p, done on the exponent field alone: true when v is zero or
// normal and so is the result, which is then exact; false otherwise (a
// subnormal, infinite or NaN v, or a result that would overflow or become
// subnormal), leaving *out undefined.
bool scaleExactly(double v, int p, double* out) {
  const std::uint64_t u = bitsOf(v);
  const int biased = biasedExponent(u);
  if (biased == 0) {
    if ((u << 1) != 0) return false;  // subnormal
    *out = v;
    return true;
  }
  if (biased > kExponentMax) return false;
  const int scaled = biased + p;
  if (scaled < 1 || scaled > kExponentMax) return false;
  const std::uint64_t field = static_cast<std::uint64_t>(scaled) << kMantissaBits;
  const std::uint64_t w = (u & ~(std::uint64_t{0x7ff} << kMantissaBits)) | field;
  std::memcpy(out, &w, sizeof w);
  return true;
}

// The exponents e_j of a matrix, from its diagonal.
void diagonalScales(const double* A, int* e) {
  for (int j = 0; j < kDim; ++j) e[j] = squareScale(A[j * kDim + j], kDiagonalExponent);
}

// out(i, j) = A(i, j) * 2^(e_i + e_j); false, with out partly written, if
// any is not exact (the caller then solves with A as given).
bool scaleMatrix(const double* A, const int* e, double* out) {
  for (int j = 0; j < kDim; ++j) {
    for (int i = 0; i < kDim; ++i) {
      if (!scaleExactly(A[j * kDim + i], e[i] + e[j], &out[j * kDim + i])) return false;
    }
  }
  return true;
}

// One problem's right-hand side scaled: b(j) * 2^(e_j + k) and c * 2^(2k),
// with k from c; false if any is not exact.
bool scaleRightHandSide(const double* b, double c, const int* e, int* k, double* bs, double* cs) {
  *k = squareScale(c, kValueExponent);
  if (!scaleExactly(c, 2 * *k, cs)) return false;
  for (int j = 0; j < kDim; ++j) {
    if (!scaleExactly(b[j], e[j] + *k, &bs[j])) return false;
  }
  return true;
}

// x_j * 2^(e_j - k) into x, and the objective * 2^(-2k); false, with x
// partly written, if any is not exact.
bool unscale(const double* xs, const int* e, int k, double* x, double* objective) {
  for (int j = 0; j < kDim; ++j) {
    if (!scaleExactly(xs[j], e[j] - k, &x[j])) return false;
  }
  return scaleExactly(*objective, -2 * k, objective);
}

// The solves of a problem apart from the usual path keep their frames (a
// copy of A each, and for one A per problem its scaled copy too) out of the
// worker's own, so that a batch that does not need them takes no more stack.
#if defined(_MSC_VER) && !defined(__clang__)
#define MARL_SEPARATE_FRAME __declspec(noinline)
#else
#define MARL_SEPARATE_FRAME __attribute__((noinline))
#endif

// The two kinds of call: quadratics given as A, b and c, and fits, whose
// A, b and c are formed from the data.
enum class Work { kQuadratics, kFits };

// What each problem's b and c come from: the call's arrays, or a column of
// the fit's data, from which the thread that solves it forms them.
struct RightHandSides {
  const double* b = nullptr;  // count columns, or null: formed from M and Y
  const double* c = nullptr;  // with b: one value, or one per problem
  bool sharedC = false;
  const double* M = nullptr;  // without b: M, its rows, and Y
  std::size_t rows = 0;
  const double* Y = nullptr;

  // Problem n's b, pointing into the call's array or into `formed`, which
  // receives it from the data; its c into *value.
  const double* of(const KernelTable& table, std::size_t n, double* formed, double* value) const {
    if (b != nullptr) {
      *value = sharedC ? c[0] : c[n];
      return b + n * kDim;
    }
    detail::formRightHandSideOn(table, M, rows, Y + n * rows, formed, value);
    return formed;
  }
};

// What a call asks for, built once its arguments are checked and never
// changed after: the problems, where their A and their right-hand sides come
// from, and where their results go.
struct Problems {
  Work kind;
  std::size_t count;
  const double* A;  // one shared matrix, or count of them (ownA)
  bool ownA;
  RightHandSides rhs;
  double* x;
  SolveReport* reports;
  std::uint64_t maxPasses;
  // Called after every pass of every problem, by the thread that solves it;
  // or null.
  PassCallback onPass = nullptr;
  void* user = nullptr;
  // A fit formed from ScaledColumns: column j of M was scaled by
  // 2^shiftM[j] and column n of Y by 2^shiftY[n], so that A, b and c are the
  // problem of x_j * 2^(shiftY[n] - shiftM[j]) with the objective times
  // 2^(2 shiftY[n]); each x and objective is scaled back. Null otherwise.
  const int* shiftM = nullptr;
  const int* shiftY = nullptr;
};

// How one call runs, decided before its threads start and only read by them
// (but for `next`).
struct Run {
  Run(const Problems& p, const KernelTable& t, bool e, const double* shared, const double* given,
      const int* e_j, const ArrangedCopy* panels)
      : problems(p),
        table(t),
        equilibrate(e),
        A(shared),
        givenA(given),
        scales(e_j),
        arranged(panels) {}

  const Problems& problems;
  const KernelTable& table;
  // Equilibrate every problem.
  const bool equilibrate;
  // A shared A as solved (the scaled one when equilibrated), as given (for a
  // problem solved unscaled), its e_j when equilibrated, and its whole
  // panels for the kernel path; all null with one A per problem.
  const double* const A;
  const double* const givenA;
  const int* const scales;
  const ArrangedCopy* const arranged;
  // The next problem nobody has taken yet.
  std::atomic<std::size_t> next{0};
};

// The problem as given, on a copy of A of its own.
MARL_SEPARATE_FRAME void solveGiven(const Run& run, const double* A, const double* b, double c,
                                    double* x, SolveReport* report) {
  const Problems& p = run.problems;
  detail::PathProblem problem(run.table, A, b, c);
  detail::solveReportOn(problem, b, c, x, report, p.onPass, p.user, p.maxPasses);
}

// The solution of a fit formed from scaled columns, x and the objective in
// the units of that problem, brought into the data's units: each rounded
// once where it leaves the range of doubles, exact everywhere else.
void unscaleColumns(const Problems& p, std::size_t n, double* x, SolveReport* report) {
  const int t = p.shiftY[n];
  for (int j = 0; j < kDim; ++j) x[j] = detail::timesPowerOfTwo(x[j], p.shiftM[j] - t);
  if (report != nullptr) report->objective = detail::timesPowerOfTwo(report->objective, -2 * t);
}

// Scales the solution of the scaled problem back into x and report, or, when
// that is not exact, solves the problem as given instead. For a fit formed
// from scaled columns, both scalings at once, rounded where the result
// leaves the range (the problem as given would not be the data's).
void finishScaled(const Run& run, std::size_t n, const double* A, const double* b, double c,
                  const double* xs, const int* e, int k, double f, double* x, SolveReport* report) {
  const Problems& p = run.problems;
  if (p.shiftM != nullptr) {
    const int t = p.shiftY[n];
    for (int j = 0; j < kDim; ++j) {
      x[j] = detail::timesPowerOfTwo(xs[j], e[j] - k + p.shiftM[j] - t);
    }
    if (report != nullptr) report->objective = detail::timesPowerOfTwo(f, -2 * k - 2 * t);
    return;
  }
  if (unscale(xs, e, k, x, &f)) {
    if (report != nullptr) report->objective = f;
    return;
  }
  solveGiven(run, A, b, c, x, report);
}

// An equilibrated problem of a batch with one A per problem: the scaled
// matrix lives in this frame, apart from the plain path's.
MARL_SEPARATE_FRAME void solveEquilibratedOwnA(const Run& run, const double* A, const double* b,
                                               double c, double* x, SolveReport* report) {
  const Problems& p = run.problems;
  int e[kDim];
  diagonalScales(A, e);
  double As[kMatrixDoubles];
  double bs[kDim];
  double cs;
  int k;
  if (!scaleMatrix(A, e, As) || !scaleRightHandSide(b, c, e, &k, bs, &cs)) {
    solveGiven(run, A, b, c, x, report);
    return;
  }
  double xs[kDim];
  detail::PathProblem problem(run.table, As, bs, cs);
  const double f =
      detail::solveReportOn(problem, bs, cs, xs, report, p.onPass, p.user, p.maxPasses);
  finishScaled(run, 0, A, b, c, xs, e, k, f, x, report);
}

// One problem of a call with one A per problem.
void solveOwnA(const Run& run, std::size_t n, const double* b, double c, double* x,
               SolveReport* report) {
  const Problems& p = run.problems;
  const double* A = p.A + n * kMatrixDoubles;
  if (run.equilibrate) {
    solveEquilibratedOwnA(run, A, b, c, x, report);
    return;
  }
  detail::PathProblem problem(run.table, A, b, c);
  detail::solveReportOn(problem, b, c, x, report, p.onPass, p.user, p.maxPasses);
}

// One problem of a call with a shared A, on the thread's copy of its
// arrangement.
void solveSharedA(const Run& run, ArrangedCopy& own, std::size_t n, const double* b, double c,
                  double* x, SolveReport* report) {
  const Problems& p = run.problems;
  double bs[kDim];
  double cs;
  int k = 0;
  if (run.equilibrate && !scaleRightHandSide(b, c, run.scales, &k, bs, &cs)) {
    solveGiven(run, run.givenA, b, c, x, report);
    if (p.shiftM != nullptr) unscaleColumns(p, n, x, report);
    return;
  }
  const double* rhs = run.equilibrate ? bs : b;
  const double value = run.equilibrate ? cs : c;
  double xs[kDim];
  double* solution = run.equilibrate ? xs : x;
  detail::PathProblem problem(run.table, run.A, rhs, value, own);
  const double f =
      detail::solveReportOn(problem, rhs, value, solution, report, p.onPass, p.user, p.maxPasses);
  if (run.equilibrate) {
    finishScaled(run, n, run.givenA, b, c, xs, run.scales, k, f, x, report);
  } else if (p.shiftM != nullptr) {
    unscaleColumns(p, n, x, report);
  }
}

// One thread's part: problems from the counter until none is left. Each
// thread copies the shared arrangement once and then writes only the last
// panel, which carries each problem's b, for every problem it takes; nothing
// is allocated.
void work(void* shared) {
  Run& run = *static_cast<Run*>(shared);
  const Problems& p = run.problems;
  ArrangedCopy own;
  if (run.arranged != nullptr) own.copyFrom(*run.arranged);
  double formedB[kDim];
  for (;;) {
    // Relaxed: the counter only hands out numbers; the columns each thread
    // writes reach the caller through the join.
    const std::size_t n = run.next.fetch_add(1, std::memory_order_relaxed);
    if (n >= p.count) return;
    double c;
    const double* b = p.rhs.of(run.table, n, formedB, &c);
    // The run works on x and its report here, and they go to the caller's
    // arrays at the end: neighbouring columns and reports share cache lines,
    // which threads writing them pass after pass would pull back and forth.
    double x[kDim];
    SolveReport report{};
    SolveReport* wanted = p.reports != nullptr ? &report : nullptr;
    if (p.ownA) {
      solveOwnA(run, n, b, c, x, wanted);
    } else {
      solveSharedA(run, own, n, b, c, x, wanted);
    }
    std::memcpy(p.x + n * kDim, x, sizeof x);
    if (p.reports != nullptr) p.reports[n] = report;
  }
}

// Runs the problems through `table`, one that runs here, on at most
// `threads` threads (0: the hardware's), never more than there are
// problems: with a shared A, `A` as solved (arranged here once for the
// kernel path), `givenA` and `scales` as Run says.
void launch(const Problems& p, const KernelTable& table, unsigned threads, bool equilibrate,
            const double* A, const double* givenA, const int* scales) {
  ArrangedCopy arranged;
  if (!p.ownA) arranged.arrange(table, A);
  Run run(p, table, equilibrate, A, givenA, scales, p.ownA ? nullptr : &arranged);
  std::size_t wanted = threads == 0 ? detail::hardwareThreads() : threads;
  if (wanted > p.count) wanted = p.count;
  // A pass callback is the caller's code, and runs on the stack the caller's
  // platform gives a thread.
  detail::runOnThreads(
      static_cast<unsigned>(wanted), work, &run,
      p.onPass != nullptr ? detail::WorkerStack::kCallers : detail::WorkerStack::kLibrary);
}

// Runs the problems with their shared A scaled once, in this frame; an A
// that does not scale exactly leaves every problem as given.
MARL_SEPARATE_FRAME void launchScaledShared(const Problems& p, const KernelTable& table,
                                            unsigned threads) {
  int scales[kDim];
  double scaledA[kMatrixDoubles];
  diagonalScales(p.A, scales);
  if (scaleMatrix(p.A, scales, scaledA)) {
    launch(p, table, threads, true, scaledA, p.A, scales);
  } else {
    launch(p, table, threads, false, p.A, p.A, nullptr);
  }
}

bool equilibrates(const Options& options, Work kind) {
  if (options.equilibrate == Equilibration::kDefault) return kind == Work::kFits;
  return options.equilibrate == Equilibration::kOn;
}

// Runs the problems through `table` as `options` ask: equilibrated or not.
// A shared A is scaled once for every problem; one A per problem, by each
// problem's own solve.
void start(const Problems& p, const KernelTable& table, const Options& options) {
  const bool equilibrate = equilibrates(options, p.kind);
  if (p.ownA) {
    launch(p, table, options.threads, equilibrate, nullptr, nullptr, nullptr);
  } else if (equilibrate) {
    launchScaledShared(p, table, options.threads);
  } else {
    launch(p, table, options.threads, false, p.A, p.A, nullptr);
  }
}

bool validEquilibration(Equilibration e) {
  return e == Equilibration::kDefault || e == Equilibration::kOff || e == Equilibration::kOn;
}

}  // namespace

Status solveQuadraticBatch(std::size_t count, const double* A, const double* b, const double* c,
                           unsigned flags, double* x, SolveReport* reports, unsigned threads) {
  Options options;
  options.threads = threads;
  return solveQuadraticBatch(count, A, b, c, flags, x, reports, options);
}

Status solveQuadraticBatch(std::size_t count, const double* A, const double* b, const double* c,
                           unsigned flags, double* x, SolveReport* reports,
                           const Options& options) {
  if (!validEquilibration(options.equilibrate) || options.method != Method::kCg) {
    return Status::kBadOptions;
  }
  if ((flags & ~(kSharedA | kSharedC)) != 0) return Status::kBadFlags;
  if (count == 0) return Status::kEmpty;
  if (A == nullptr || b == nullptr || c == nullptr || x == nullptr) return Status::kNull;
  const bool sharedA = (flags & kSharedA) != 0;
  const bool sharedC = (flags & kSharedC) != 0;
  const Extent as{A, (sharedA ? 1 : count) * kMatrixDoubles * sizeof(double)};
  const Extent bs{b, count * kDim * sizeof(double)};
  const Extent cs{c, (sharedC ? 1 : count) * sizeof(double)};
  const Extent xs{x, count * kDim * sizeof(double)};
  if (xs.overlaps(as) || xs.overlaps(bs) || xs.overlaps(cs)) return Status::kOverlap;
  if (reports != nullptr) {
    const Extent rs{reports, count * sizeof(SolveReport)};
    if (rs.overlaps(as) || rs.overlaps(bs) || rs.overlaps(cs) || rs.overlaps(xs)) {
      return Status::kOverlap;
    }
  }
  RightHandSides rhs;
  rhs.b = b;
  rhs.c = c;
  rhs.sharedC = sharedC;
  const Problems problems{Work::kQuadratics,    count, A, !sharedA, rhs, x, reports,
                          options.maxIterations};
  start(problems, detail::selectedTable(), options);
  return Status::kOk;
}

Status fitLeastSquares(const double* M, std::size_t rows, const double* Y, std::size_t count,
                       double* X, SolveReport* reports, unsigned threads) {
  Options options;
  options.threads = threads;
  return fitLeastSquares(M, rows, Y, count, X, reports, options);
}

Status fitLeastSquares(const double* M, std::size_t rows, const double* Y, std::size_t count,
                       double* X, SolveReport* reports, const Options& options) {
  return detail::fitLeastSquaresWatched(M, rows, Y, count, X, reports, options, nullptr, nullptr);
}

namespace detail {

Status fitLeastSquaresWatched(const double* M, std::size_t rows, const double* Y, std::size_t count,
                              double* X, SolveReport* reports, const Options& options,
                              PassCallback onPass, void* user) {
  const Status optionsChecked = checkFitOptions(options, onPass != nullptr);
  if (optionsChecked != Status::kOk) return optionsChecked;
  if (options.method == Method::kQr) {
    return detail::fitByQr(M, rows, Y, count, X, reports, options.threads, nullptr);
  }
  const Status checked = detail::checkFitArguments(
      detail::FitArguments{M, rows, static_cast<std::size_t>(kDim), Y, count, nullptr, X, reports},
      nullptr);
  if (checked != Status::kOk) return checked;
  // A once for every column, in this frame, and every column's b and c with
  // it, in one pass over M by the call's threads. Where there is no memory
  // for the columns' b and c, A alone, and each column's b and c are formed
  // by the thread that solves it, on its own stack: the same bits.
  double A[kMatrixDoubles];
  const KernelTable& table = detail::selectedTable();
  constexpr std::size_t kFormedBytes = (kDim + 1) * sizeof(double);  // per column
  double* formed = count <= SIZE_MAX / kFormedBytes
                       ? static_cast<double*>(std::malloc(count * kFormedBytes))
                       : nullptr;
  // Equilibrated, a fit whose A(j, j) or c leave the range where they hold
  // its digits (formedInRange) forms them again from ScaledColumns and scales
  // each x and objective back: the same equilibrated problem, bit for bit,
  // as the data would give in other units where every sum stays in range.
  // Within that range the columns as given give the same bits, so the copy
  // is made only where it is needed. Unequilibrated fits keep the sums in
  // the data's units.
  const bool equilibrate = equilibrates(options, Work::kFits);
  ScaledColumns scaled;
  RightHandSides rhs;
  const int* shiftM = nullptr;
  const int* shiftY = nullptr;
  if (formed != nullptr) {
    const NormalJob given{M, rows, Y, count, A, formed, formed + count * kDim};
    formNormalEquations(table, given, options.threads);
    if (equilibrate && !formedInRange(M, rows, A, Y, count, given.C)) {
      if (!scaled.copy(M, rows, Y, count)) {
        std::free(formed);
        return Status::kNoMemory;
      }
      M = scaled.M;
      Y = scaled.Y;
      formNormalEquations(table, {M, rows, Y, count, A, given.B, given.C}, options.threads);
      shiftM = scaled.exponentM;
      shiftY = scaled.exponentY;
    }
    rhs.b = formed;
    rhs.c = formed + count * kDim;
  } else {
    formMatrixOn(table, M, rows, A);
    rhs.M = M;
    rhs.rows = rows;
    rhs.Y = Y;
  }
  const Problems problems{Work::kFits,           count,  A,    false,  rhs,   X, reports,
                          options.maxIterations, onPass, user, shiftM, shiftY};
  start(problems, table, options);
  std::free(formed);
  return Status::kOk;
}

}  // namespace detail

}  // namespace marl
