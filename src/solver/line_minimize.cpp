// lineMinimize over the literal kernels.
#include "line_search.h"

#include "evaluator.h"
#include "solver.h"

namespace marl {

double lineMinimize(const double* A, const double* b, double c, double* x, const double* d) {
  detail::ReferenceEvaluator ev(A, b, c);
  return detail::lineSearch(ev, x, d);
}

}  // namespace marl
