// C-linkage entry points over the C++ solver.
#include "marl.h"

#include "solver.h"

#ifndef MARL_VERSION_STRING
#error "MARL_VERSION_STRING is set by the build"
#endif

extern "C" {

double marl_solve_quadratic(const double* A, const double* b, double c, double* x) {
  return marl::solveQuadratic(A, b, c, x);
}

double marl_solve_quadratic_report(const double* A, const double* b, double c, double* x,
                                   marl_report* report, marl_pass_callback on_pass, void* user) {
  return marl::solveQuadraticReport(A, b, c, x, report, on_pass, user);
}

const char* marl_stop_reason_name(int stop) {
  switch (stop) {
    case MARL_STOP_RELATIVE_CHANGE:
    case MARL_STOP_LEVEL:
    case MARL_STOP_INFINITE:
      return marl::stopReasonName(static_cast<marl::StopReason>(stop));
  }
  return "unknown";
}

const char* marl_version(void) { return MARL_VERSION_STRING; }
}
