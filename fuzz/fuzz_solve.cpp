// The solver on arbitrary doubles for A, b and c. Every run must:
//  - make at least 7 and at most kSearchEvaluationBound evaluations in each
//    line search (docs/termination.md derives the bound);
//  - move x in each pass only to x + t*d for one step t that the search
//    evaluated, with the pass's objective the value found there;
//  - end for the reason its last objective gives, no earlier pass having
//    met any of the three ends, or at the pass limit having met none;
//  - give the same bits, passes, evaluations and stop on every kernel path
//    and through the plain entry points, and leave A and b as they were.
// Every run is capped at kPassBudget passes: the number of passes has no
// bound (docs/termination.md), and the cap is what a caller uses to bound
// it, so a capped run is checked like any other.
//
// Input: one byte for the layout of A, then a stream of values (fuzz_input.h).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "fuzz_input.h"
#include "kernels/kernels.h"
#include "marl/solver.h"

namespace {

using marl::fuzz::kSearchEvaluationBound;
using marl::fuzz::sameBits;

using marl::kDim;

constexpr std::uint64_t kPassBudget = 2000;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_solve: %s\n", what);
  std::abort();
}

// The literal evaluator, recording the steps and values of the current line
// search and the x and d it started from.
struct RecordingEvaluator {
  marl::detail::ReferenceEvaluator inner;
  std::uint64_t evaluations = 0;
  bool inSearch = false;
  std::uint64_t searchStart = 0;
  double xBefore[kDim];
  double dBefore[kDim];
  std::vector<double> steps, values;

  RecordingEvaluator(const double* A, const double* b, double c) : inner(A, b, c) {}

  void gradientProduct(const double* x, double* g) {
    inSearch = false;
    inner.gradientProduct(x, g);
  }

  double at(const double* x, const double* d, double t) {
    if (!inSearch) {
      inSearch = true;
      searchStart = evaluations;
      std::memcpy(xBefore, x, sizeof xBefore);
      std::memcpy(dBefore, d, sizeof dBefore);
      steps.clear();
      values.clear();
    } else if (std::memcmp(xBefore, x, sizeof xBefore) != 0 ||
               std::memcmp(dBefore, d, sizeof dBefore) != 0) {
      fail("x or d changed during a line search");
    }
    ++evaluations;
    const double v = inner.at(x, d, t);
    steps.push_back(t);
    values.push_back(v);
    return v;
  }

  void pair(const double* x, const double* d, double t1, double t2, double& f1, double& f2) {
    f1 = at(x, d, t1);
    f2 = at(x, d, t2);
  }
};

struct CheckingObserver {
  RecordingEvaluator& ev;
  const double* x;
  std::vector<double> objectives{};
  marl::StopReason reason{};
  std::uint64_t stopEvaluations = 0;
  bool stopped = false;

  void pass(std::uint64_t number, double f) {
    if (number != objectives.size() + 1) fail("passes out of order");
    const std::uint64_t made = ev.evaluations - ev.searchStart;
    if (made < 7) fail("a line search made fewer than 7 evaluations");
    if (made > kSearchEvaluationBound) fail("a line search exceeded the evaluation bound");
    bool found = false;
    for (std::size_t k = 0; k < ev.steps.size() && !found; ++k) {
      if (!sameBits(ev.values[k], f)) continue;
      bool fits = true;
      for (int i = 0; i < kDim && fits; ++i) {
        fits = sameBits(ev.xBefore[i] + ev.steps[k] * ev.dBefore[i], x[i]);
      }
      found = fits;
    }
    if (!found) fail("x moved other than to x + t*d for an evaluated step t with value f");
    objectives.push_back(f);
  }
  void stop(marl::StopReason r, std::uint64_t evaluations) {
    stopped = true;
    reason = r;
    stopEvaluations = evaluations;
  }
};

// Which end, if any, the objective f of a pass after fPrev meets.
int endOf(double fPrev, double f) {
  if (f * 1e-6 > std::fabs(fPrev - f)) return static_cast<int>(marl::StopReason::kRelativeChange);
  if (!(f > 1e-6)) return static_cast<int>(marl::StopReason::kLevel);
  if (f == INFINITY) return static_cast<int>(marl::StopReason::kInfinite);
  return -1;
}

void fill(const std::uint8_t* data, std::size_t size, std::vector<double>& A,
          std::vector<double>& b, double& c) {
  const std::uint8_t layout = size > 0 ? data[0] % 4 : 0;
  marl::fuzz::ValueStream in(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  switch (layout) {
    case 0:  // dense, column by column
      for (double& v : A) v = in.value();
      break;
    case 1:  // diagonal
      for (int k = 0; k < kDim; ++k) A[k * kDim + k] = in.value();
      break;
    case 2:  // symmetric
      for (int s = 0; s < kDim; ++s) {
        for (int r = 0; r <= s; ++r) A[s * kDim + r] = A[r * kDim + s] = in.value();
      }
      break;
    default: {  // a multiple of the identity with a few elements set anywhere
      const double diagonal = in.value();
      for (int k = 0; k < kDim; ++k) A[k * kDim + k] = diagonal;
      const int count = in.byte() % 16;
      for (int n = 0; n < count; ++n) {
        const int index = (in.byte() * 256 + in.byte()) % (kDim * kDim);
        A[index] = in.value();
      }
    }
  }
  for (double& v : b) v = in.value();
  c = in.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<double> A(kDim * kDim, 0.0), b(kDim, 0.0);
  double c = 0.0;
  fill(data, size, A, b, c);
  const std::vector<double> A0 = A, b0 = b;

  std::vector<double> x(kDim, NAN);
  RecordingEvaluator ev(A.data(), b.data(), c);
  CheckingObserver observer{ev, x.data()};
  const double f = marl::detail::conjugateGradient(ev, b.data(), x.data(), observer, kPassBudget);
  if (!observer.stopped || observer.objectives.empty()) fail("the run ended without a stop");
  if (!sameBits(f, observer.objectives.back())) fail("the result is not the last objective");
  if (observer.stopEvaluations != ev.evaluations) fail("the stop counted other evaluations");
  double fPrev = 1.000001;
  for (std::size_t k = 0; k + 1 < observer.objectives.size(); ++k) {
    if (endOf(fPrev, observer.objectives[k]) != -1) fail("a pass met an end and the run went on");
    fPrev = observer.objectives[k];
  }
  if (observer.reason == marl::StopReason::kIterationLimit) {
    if (endOf(fPrev, f) != -1 || observer.objectives.size() != kPassBudget) {
      fail("the run stopped at the pass limit before it or after an end");
    }
  } else if (endOf(fPrev, f) != static_cast<int>(observer.reason)) {
    fail("the run ended for another reason");
  }

  // Every path, and the public entry points, give the same run.
  for (const marl::detail::KernelTable* table : marl::detail::availableTables()) {
    std::vector<double> y(kDim, 1.0);
    marl::SolveReport report{};
    const double g = marl::detail::solveQuadraticReportOn(*table, A.data(), b.data(), c, y.data(),
                                                          &report, nullptr, nullptr, kPassBudget);
    if (!sameBits(f, g) || !sameBits(f, report.objective)) fail("a path gave another objective");
    if (report.passes != observer.objectives.size() || report.evaluations != ev.evaluations ||
        report.stop != static_cast<int>(observer.reason)) {
      fail("a path gave other counts or another stop");
    }
    for (int i = 0; i < kDim; ++i) {
      if (!sameBits(x[i], y[i])) fail("a path gave another x");
    }
  }
  std::vector<double> z(kDim, -1.0);
  marl_report report{};
  if (!sameBits(f, marl_solve_quadratic_limited(A.data(), b.data(), c, z.data(), &report, nullptr,
                                                nullptr, kPassBudget))) {
    fail("marl_solve_quadratic_limited gave another objective");
  }
  if (report.stop != static_cast<int>(observer.reason) ||
      report.exit_flag != static_cast<int>(marl::exitFlagOf(observer.reason, f, c))) {
    fail("marl_solve_quadratic_limited gave another stop or exit flag");
  }
  for (int i = 0; i < kDim; ++i) {
    if (!sameBits(x[i], z[i])) fail("marl_solve_quadratic_limited gave another x");
  }
  // Uncapped, a run that ended before the limit is the same run.
  if (observer.reason != marl::StopReason::kIterationLimit) {
    if (!sameBits(f, marl_solve_quadratic(A.data(), b.data(), c, z.data()))) {
      fail("marl_solve_quadratic gave another objective");
    }
    for (int i = 0; i < kDim; ++i) {
      if (!sameBits(x[i], z[i])) fail("marl_solve_quadratic gave another x");
    }
  }
  if (std::memcmp(A.data(), A0.data(), A.size() * sizeof(double)) != 0 ||
      std::memcmp(b.data(), b0.data(), b.size() * sizeof(double)) != 0) {
    fail("A or b changed");
  }
  return 0;
}
