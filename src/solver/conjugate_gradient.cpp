// The public solve entries over the literal kernels.
#include "conjugate_gradient.h"

#include "evaluator.h"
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

double solveQuadratic(const double* A, const double* b, double c, double* x) {
  detail::ReferenceEvaluator ev(A, b, c);
  detail::NoObserver observer;
  return detail::conjugateGradient(ev, b, x, observer);
}

double solveQuadraticReport(const double* A, const double* b, double c, double* x,
                            SolveReport* report, PassCallback onPass, void* user) {
  detail::ReferenceEvaluator ev(A, b, c);
  ReportObserver observer{report, onPass, user};
  const double f = detail::conjugateGradient(ev, b, x, observer);
  if (report != nullptr) report->objective = f;
  return f;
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
