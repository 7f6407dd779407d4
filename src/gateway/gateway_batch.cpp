// What marl_batch and marl_fit share beyond the checks: the columns of X,
// the reports, and the library call that runs them, which may start
// threads. Only the library computes on those threads; every MATLAB
// function is called here, on MATLAB's thread, before the call or after it
// has joined them.
#include "gateway.h"

namespace marl::gateway {

Status runBatch(const BatchRun& run) {
  if (run.M != nullptr) {
    return fitLeastSquares(run.M, run.rows, run.Y, run.count, run.X, run.reports, run.threads);
  }
  return solveQuadraticBatch(run.count, run.A, run.b, run.c, run.flags, run.X, run.reports,
                             run.threads);
}

bool createColumns(mxArray** slot, std::size_t count) {
  *slot = mxCreateDoubleMatrix(kDim, static_cast<mwSize>(count), mxREAL);
  return checkCreated(*slot, "the 69xN output X");
}

bool finishBatch(int nlhs, mxArray* plhs[], BatchRun* run) {
  if (nlhs >= 2) {
    run->reports = static_cast<SolveReport*>(mxMalloc(run->count * sizeof(SolveReport)));
    if (!checkCreated(run->reports, "the reports of the runs")) return false;
  }
  const Status status = runBatch(*run);
  if (status != Status::kOk) {
    if (run->reports != nullptr) mxFree(run->reports);
    mexErrMsgIdAndTxt(kSolverFailed, "the solver refused the call (%s).", statusName(status));
    return false;
  }
  if (nlhs >= 2) {
    if (!createBatchOutputs(nlhs, plhs, run->reports, run->count, run->reports)) return false;
    mxFree(run->reports);
  }
  return true;
}

}  // namespace marl::gateway
