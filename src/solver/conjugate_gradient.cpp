// The public solve entries. Each call asks the CPU which kernel path it can
// take (see kernel_paths.h); every path gives the same bits and counts.
#include "conjugate_gradient.h"

#include "kernel_paths.h"
#include "solver.h"

namespace marl {
namespace {

// Fills a report and forwards every pass to the caller's callback.
struct ReportObserver {
  SolveReport* report;
  PassCallback onPass;
  void* user;

  void pass(std::uint64_t number, double objective) const {
    if (onPass != nullptr) onPass(user, number, objective);
    if (report != nullptr) report->passes = number;
  }
  void stop(StopReason reason, std::uint64_t evaluations) const {
    if (report == nullptr) return;
    report->evaluations = evaluations;
    report->stop = static_cast<int>(reason);
  }
};

}  // namespace

namespace detail {

// The problem, and with it the rearranged copy of A, lives in this frame for
// the one solve.
double solveQuadraticOn(KernelPath path, const double* A, const double* b, double c, double* x) {
  PathProblem problem(path, A, b, c);
  PathEvaluator ev(problem);
  NoObserver observer;
  return conjugateGradient(ev, b, x, observer);
}

double solveQuadraticReportOn(KernelPath path, const double* A, const double* b, double c,
                              double* x, SolveReport* report, PassCallback onPass, void* user) {
  PathProblem problem(path, A, b, c);
  PathEvaluator ev(problem);
  ReportObserver observer{report, onPass, user};
  const double f = conjugateGradient(ev, b, x, observer);
  if (report != nullptr) report->objective = f;
  return f;
}

}  // namespace detail

double solveQuadratic(const double* A, const double* b, double c, double* x) {
  return detail::solveQuadraticOn(detail::dispatchedPath(), A, b, c, x);
}

double solveQuadraticReport(const double* A, const double* b, double c, double* x,
                            SolveReport* report, PassCallback onPass, void* user) {
  return detail::solveQuadraticReportOn(detail::dispatchedPath(), A, b, c, x, report, onPass,
                                        user);
}

const char* stopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::kRelativeChange:
      return "relative-change";
    case StopReason::kLevel:
      return "level";
    case StopReason::kInfinite:
      return "infinite";
  }
  return "unknown";
}

}  // namespace marl
