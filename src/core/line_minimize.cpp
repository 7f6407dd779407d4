// lineMinimize over the literal kernels.
#include "core/core.h"

#include "marl/solver.h"

namespace marl {

double lineMinimize(const double* A, const double* b, double c, double* x, const double* d) {
  detail::ReferenceEvaluator ev(A, b, c);
  return detail::lineSearch(ev, x, d);
}

}  // namespace marl
