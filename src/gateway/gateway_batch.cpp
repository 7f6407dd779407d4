// What marl_batch and marl_fit share beyond the checks: the columns of X,
// the reports, and the library call that runs them, which may start
// threads. Only the library computes on those threads; every MATLAB
// function is called here, on MATLAB's thread, before the call or after it
// has joined them.
#include "gateway.h"

namespace marl::gateway {

namespace {

// firstorderopt of every problem, into optimality[0 .. count-1]: the
// gradient of each problem as given (for a fit, of the normal equations in
// the data's own units, whether or not the fit was equilibrated; for a QR
// fit, M'(M x - y) from the residual, which the normal equations would
// blur). False, having raised kOutputNotCreated, when the residual's
// memory could not be had.
bool computeOptimality(const BatchRun& run, double* optimality, void* pending) {
  if (run.kind == BatchKind::kQuadratics) {
    const bool sharedA = (run.flags & kSharedA) != 0;
    for (std::size_t n = 0; n < run.count; ++n) {
      const double* A = sharedA ? run.A : run.A + n * kMatrixDoubles;
      optimality[n] = firstOrderOptimality(A, run.b + n * kVectorValues, run.X + n * kDim);
    }
    return true;
  }
  // The fit's own arguments, which it took: only the residual's memory can
  // be missing.
  const Status status =
      fitOptimality(run.M, run.rows, run.Y, run.count, run.X, run.options, optimality);
  return checkCreated(status == Status::kOk ? optimality : nullptr,
                      "the residual for output.firstorderopt", pending);
}

// marl_fit's fields after the report's; null for a batch.
const FitFields* fitFields(const BatchRun& run, FitFields* fields) {
  if (run.kind != BatchKind::kFits) return nullptr;
  const bool qr = run.options.method == Method::kQr;
  fields->method = qr ? "qr" : "cg";
  fields->hasRank = qr;
  fields->rank = run.rank;
  return fields;
}

}  // namespace

Status runBatch(BatchRun* run) {
  switch (run->kind) {
    case BatchKind::kQuadratics:
      return solveQuadraticBatch(run->count, run->A, run->b, run->c, run->flags, run->X,
                                 run->reports, run->options);
    case BatchKind::kFits:
      break;
  }
  if (run->options.method == Method::kQr) {
    return fitLeastSquares(run->M, run->rows, run->Y, run->count, run->X, run->reports,
                           run->options, nullptr, nullptr, &run->rank);
  }
  return fitLeastSquares(run->M, run->rows, run->Y, run->count, run->X, run->reports, run->options);
}

bool createColumns(mxArray** slot, std::size_t count, std::size_t rows) {
  *slot = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(count), mxREAL);
  return checkCreated(*slot, "the output X");
}

bool finishBatch(int nlhs, mxArray* plhs[], BatchRun* run) {
  // No problem: X is 69x0, as M\Y for a Y of no columns, and the other
  // outputs 1x0.
  FitFields fields{};
  if (run->count == 0) {
    // No fit was made, so no rank was found: [] as for 'cg'.
    const FitFields* fit = fitFields(*run, &fields);
    if (fit != nullptr) fields.hasRank = false;
    return createBatchOutputs(nlhs, plhs, nullptr, nullptr, 0, nullptr, fit);
  }
  // The reports, and after them each problem's firstorderopt when output is
  // asked for, in one block.
  const std::size_t optimalityBytes = nlhs >= 4 ? run->count * sizeof(double) : 0;
  void* block = nullptr;
  if (nlhs >= 2) {
    block = mxMalloc(run->count * sizeof(SolveReport) + optimalityBytes);
    if (!checkCreated(block, "the reports of the runs")) return false;
    run->reports = static_cast<SolveReport*>(block);
  }
  const Status status = runBatch(run);
  if (status == Status::kNoMemory) {
    if (block != nullptr) mxFree(block);
    mexErrMsgIdAndTxt(kOutOfMemory,
                      "the QR fit could not allocate its workspace of rows*77 doubles (M has "
                      "too many rows for the memory free); fit fewer rows at a time, or use "
                      "'Method', 'cg', which needs none.");
    return false;
  }
  if (status != Status::kOk) {
    if (block != nullptr) mxFree(block);
    mexErrMsgIdAndTxt(kSolverFailed, "the solver refused the call (%s).", statusName(status));
    return false;
  }
  if (nlhs >= 2) {
    double* optimality = nullptr;
    if (nlhs >= 4) {
      optimality = reinterpret_cast<double*>(run->reports + run->count);
      if (!computeOptimality(*run, optimality, block)) return false;
    }
    if (!createBatchOutputs(nlhs, plhs, run->reports, optimality, run->count, block,
                            fitFields(*run, &fields))) {
      return false;
    }
    mxFree(block);
  }
  return true;
}

}  // namespace marl::gateway
