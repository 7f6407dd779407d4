// What marl_batch and marl_fit share beyond the checks: the columns of X,
// the reports, and the library call that runs them, which may start
// threads. Only the library computes on those threads; every MATLAB
// function is called here, on MATLAB's thread, before the call or after it
// has joined them.
#include "gateway.h"

namespace marl::gateway {

namespace {

// A C++ exception from the library (no memory for its work arrays, no
// thread to be had) must not cross into MATLAB, which unwinds with its own
// mechanism; it becomes this status, and the error is raised after the
// handler has ended, with nothing left to destroy.
constexpr int kThrew = -1;

}  // namespace

int runGuarded(const BatchRun& run) noexcept {
  try {
    if (run.M != nullptr) {
      return static_cast<int>(fitLeastSquares(run.M, run.rows, run.Y, run.count, run.X,
                                              run.reports, run.threads));
    }
    return static_cast<int>(solveQuadraticBatch(run.count, run.A, run.b, run.c, run.flags, run.X,
                                                run.reports, run.threads));
  } catch (...) {
    return kThrew;
  }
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
  const int status = runGuarded(*run);
  if (status != static_cast<int>(Status::kOk)) {
    if (run->reports != nullptr) mxFree(run->reports);
    if (status == kThrew) {
      mexErrMsgIdAndTxt(kSolverFailed,
                        "the solver could not run: no memory for its work, or no thread.");
    } else {
      mexErrMsgIdAndTxt(kSolverFailed, "the solver refused the call (%s).",
                        statusName(static_cast<Status>(status)));
    }
    return false;
  }
  if (nlhs >= 2) {
    if (!createBatchOutputs(nlhs, plhs, run->reports, run->count, run->reports)) return false;
    mxFree(run->reports);
  }
  return true;
}

}  // namespace marl::gateway
