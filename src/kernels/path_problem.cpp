// The problem prepared for one kernel path: the table's copy of A and b, and
// the direction of the next sweep over it.
#include <cstring>

#include "core/core.h"
#include "kernels/kernels.h"

namespace marl::detail {

ArrangedCopy::ArrangedCopy() : copy_(firstCacheLine(storage_)) {}

void ArrangedCopy::arrange(const KernelTable& table, const double* A) {
  table.arrangeShared(A, copy_);
  sharedDoubles_ = table.sharedDoubles;
}

void ArrangedCopy::copyFrom(const ArrangedCopy& other) {
  std::memcpy(copy_, other.copy_, static_cast<std::size_t>(other.sharedDoubles_) * sizeof(double));
  sharedDoubles_ = other.sharedDoubles_;
}

PathProblem::PathProblem(const KernelTable& table, const double* A, const double* b, double c,
                         ArrangedCopy& copy)
    : table_(table), c_(c), copy_(copy.copy_) {
  table_.arrangeRest(A, b, copy_);
}

PathProblem::PathProblem(const KernelTable& table, const double* A, const double* b, double c)
    : table_(table), c_(c), copy_(firstCacheLine(storage_)) {
  table_.arrange(A, b, copy_);
}

bool PathProblem::nextSweepBackwards() {
  const bool backwards = backwards_;
  backwards_ = table_.alternateSweeps && !backwards_;
  return backwards;
}

void PathProblem::product(const double* v, double* out) {
  double w[kPanelOutputs];
  table_.product(copy_, v, w, nextSweepBackwards());
  for (int j = 0; j < kDim; ++j) out[j] = w[j];
}

double PathProblem::objective(const double* x, const double* d, double t) {
  return table_.objective(copy_, c_, x, d, t, nextSweepBackwards());
}

void PathProblem::objectivePair(const double* x, const double* d, double t1, double t2, double* f1,
                                double* f2) {
  table_.objectivePair(copy_, c_, x, d, t1, t2, f1, f2, nextSweepBackwards());
}

double lineMinimizeOn(const KernelTable& table, const double* A, const double* b, double c,
                      double* x, const double* d) {
  PathProblem problem(table, A, b, c);
  PathEvaluator ev(problem);
  return lineSearch(ev, x, d);
}

}  // namespace marl::detail
