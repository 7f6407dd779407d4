// The public solve entries: the driver of core/core.h on a kernel path. Each
// call chooses its kernel table once (see kernels.h); every path gives the
// same bits and counts.
#include "core/core.h"
#include "kernels/kernels.h"
#include "marl/solver.h"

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

// The problem, and with it the rearranged copy of A, lives in the caller's
// frame for the one solve.
double solveOn(detail::PathProblem& problem, const double* b, double* x) {
  detail::PathEvaluator ev(problem);
  detail::NoObserver observer;
  return detail::conjugateGradient(ev, b, x, observer);
}

}  // namespace

namespace detail {

double solveReportOn(PathProblem& problem, const double* b, double c, double* x,
                     SolveReport* report, PassCallback onPass, void* user,
                     std::uint64_t maxPasses) {
  PathEvaluator ev(problem);
  ReportObserver observer{report, onPass, user};
  const double f = conjugateGradient(ev, b, x, observer, maxPasses);
  if (report != nullptr) {
    report->objective = f;
    report->exit_flag = static_cast<int>(exitFlagOf(static_cast<StopReason>(report->stop), f, c));
  }
  return f;
}

double solveQuadraticReportOn(const KernelTable& table, const double* A, const double* b, double c,
                              double* x, SolveReport* report, PassCallback onPass, void* user,
                              std::uint64_t maxPasses) {
  PathProblem problem(table, A, b, c);
  return solveReportOn(problem, b, c, x, report, onPass, user, maxPasses);
}

}  // namespace detail

double solveQuadratic(const double* A, const double* b, double c, double* x) {
  detail::PathProblem problem(detail::selectedTable(), A, b, c);
  return solveOn(problem, b, x);
}

double solveQuadraticReport(const double* A, const double* b, double c, double* x,
                            SolveReport* report, PassCallback onPass, void* user) {
  detail::PathProblem problem(detail::selectedTable(), A, b, c);
  return detail::solveReportOn(problem, b, c, x, report, onPass, user, 0);
}

double solveQuadraticLimited(const double* A, const double* b, double c, double* x,
                             SolveReport* report, PassCallback onPass, void* user,
                             std::uint64_t maxPasses) {
  detail::PathProblem problem(detail::selectedTable(), A, b, c);
  return detail::solveReportOn(problem, b, c, x, report, onPass, user, maxPasses);
}

}  // namespace marl
