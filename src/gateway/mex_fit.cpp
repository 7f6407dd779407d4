// marl_fit's MATLAB entry point: X = marl_fit(M, Y) fits every column of Y
// on the n <= 69 columns of M by least squares. The library forms A = M'M,
// b = M'y and c = y'y itself, every sum over the rows in order from +0.0
// with each product rounded before it is added, so that the same M and Y
// give the same A, b and c (and so the same X) on every machine, which
// M'*M on a BLAS does not; then it equilibrates each problem by powers of
// two (unless 'Equilibrate', false) and solves it on the shared A as
// marl(A, b, c) would, on as many threads as the hardware runs (or
// 'Threads', n), at most 'MaxIterations' passes each. With 'Method', 'qr'
// it fits by a Householder QR of M instead (qr_fit.h), which reads only
// 'Threads': the pass limit and equilibration are accepted and have nothing
// to act on. An M of fewer than 69 columns, 'Weights' and the fifth
// output, lscov's statistics (computed only when it is asked for), go
// through the library's general fit (marl_fit_general).
//
// Every check runs before any value is read and before any thread starts;
// the outputs are made after the library returns (gateway_batch.cpp).
#include <cstddef>
#include <cstring>
#include <limits>

#include "gateway.h"

namespace {

using namespace marl::gateway;

constexpr int kMostOutputs = 5;

// The fields of each element of the fifth output, as lscov names its
// outputs.
constexpr int kStatisticsFields = 3;
const char* const kStatisticsFieldNames[kStatisticsFields] = {"stdx", "mse", "S"};

// Raises the error for M or Y of a shape that does not make a fit; sets
// *rows to m and *count to the columns of Y.
bool checkShapes(const mxArray* M, const mxArray* Y, std::size_t* rows, std::size_t* count,
                 std::size_t* unknowns) {
  char first[kDecimalChars];
  char second[kDecimalChars];
  const std::size_t m = mxGetM(M);
  const std::size_t columns = mxGetN(M);
  if (m == 0 || mxGetNumberOfElements(M) == 0) {
    mexErrMsgIdAndTxt(kTooFewValues, "M (input 1) must hold at least one row; it is empty.");
    return false;
  }
  if (columns > kVectorValues) {
    writeDecimal(columns, first);
    mexErrMsgIdAndTxt(
        kBadSize, "M (input 1) may have at most 69 columns, one per unknown; it has %s.", first);
    return false;
  }
  *unknowns = columns;
  const std::size_t rowsY = mxGetM(Y);
  const std::size_t n = mxGetN(Y);
  // Y of M's rows and no columns: no fit, a 69x0 X, as M\Y gives.
  if (n == 0 && rowsY == m) {
    *rows = m;
    *count = 0;
    return true;
  }
  if (mxGetNumberOfElements(Y) == 0) {
    mexErrMsgIdAndTxt(kTooFewValues, "Y (input 2) must hold at least one column; it is empty.");
    return false;
  }
  if (rowsY != m) {
    writeDecimal(m, first);
    writeDecimal(rowsY, second);
    mexErrMsgIdAndTxt(kSizeMismatch,
                      "Y (input 2) must have as many rows as M (input 1), %s; it has %s.", first,
                      second);
    return false;
  }
  if (n > kMaxColumns) {
    writeDecimal(n, first);
    mexErrMsgIdAndTxt(kBadSize, "Y (input 2) has %s columns, more than a 69xN output can hold.",
                      first);
    return false;
  }
  *rows = m;
  *count = n;
  return true;
}

// 'Weights': a full real double vector of one value per row of M, each
// finite and >= 0, at least one > 0.
bool checkWeights(const mxArray* w, std::size_t rows) {
  char first[kDecimalChars];
  char second[kDecimalChars];
  if (!checkFullRealDouble(w, "the value of 'Weights'")) return false;
  const std::size_t n = mxGetNumberOfElements(w);
  if (n != rows || (mxGetM(w) != 1 && mxGetN(w) != 1)) {
    writeDecimal(rows, first);
    writeDecimal(n, second);
    mexErrMsgIdAndTxt(kBadWeights,
                      "the value of 'Weights' must be a vector of one weight per row of M, %s; "
                      "it has %s values.",
                      first, second);
    return false;
  }
  const double* values = mxGetPr(w);
  bool valid = true;
  bool positive = false;
  for (std::size_t i = 0; i < rows && valid; ++i) {
    // Written so that NaN fails: no comparison with it is true.
    valid = values[i] >= 0.0 && values[i] <= std::numeric_limits<double>::max();
    positive = positive || values[i] > 0.0;
  }
  if (!valid || !positive) {
    mexErrMsgIdAndTxt(kBadWeights,
                      "the weights must be finite and >= 0 (a weight of 0 leaves its row out), "
                      "and at least one must be > 0.");
    return false;
  }
  return true;
}

bool checkInputs(int nlhs, int nrhs, const mxArray* prhs[], std::size_t* rows, std::size_t* count,
                 std::size_t* unknowns, marl::Options* options, const mxArray** weights) {
  return checkOutputCount(nlhs, kMostOutputs,
                          "[X, fval, exitflag, output, stats] = marl_fit(M, Y)") &&
         checkInputCount(nrhs, 2, "X = marl_fit(M, Y)") &&
         checkFullRealDouble(prhs[0], "M (input 1)") &&
         checkFullRealDouble(prhs[1], "Y (input 2)") &&
         checkShapes(prhs[0], prhs[1], rows, count, unknowns) &&
         readOptions(nrhs, prhs, 2, options, true, weights) &&
         (*weights == nullptr || checkWeights(*weights, *rows));
}

// stats, a 1xN struct array: for each column of Y its stdx (n x 1), mse and
// S (n x n), from the library's arrays.
bool createStatistics(mxArray** slot, std::size_t n, std::size_t count,
                      const marl::FitStatistics& s) {
  *slot = mxCreateStructMatrix(1, static_cast<mwSize>(count), kStatisticsFields,
                               const_cast<const char**>(kStatisticsFieldNames));
  if (!checkCreated(*slot, "the output stats")) return false;
  for (std::size_t k = 0; k < count; ++k) {
    const mwIndex element = static_cast<mwIndex>(k);
    mxArray* stdx = mxCreateDoubleMatrix(static_cast<mwSize>(n), 1, mxREAL);
    if (!checkCreated(stdx, "a field of the output stats")) return false;
    mxSetFieldByNumber(*slot, element, 0, stdx);
    std::memcpy(mxGetPr(stdx), s.stdx + k * n, n * sizeof(double));
    mxArray* mse = mxCreateDoubleScalar(s.mse[k]);
    if (!checkCreated(mse, "a field of the output stats")) return false;
    mxSetFieldByNumber(*slot, element, 1, mse);
    mxArray* S = mxCreateDoubleMatrix(static_cast<mwSize>(n), static_cast<mwSize>(n), mxREAL);
    if (!checkCreated(S, "a field of the output stats")) return false;
    mxSetFieldByNumber(*slot, element, 2, S);
    std::memcpy(mxGetPr(S), s.covariance + k * n * n, n * n * sizeof(double));
  }
  return true;
}

// A fit through the library's general entry: M of fewer than 69 columns,
// weights, or the fifth output. The reports, the firstorderopt values and
// the statistics the outputs need come from mxMalloc in one block.
bool runGeneral(int nlhs, mxArray* plhs[], const BatchRun& run, const double* weights, double* X) {
  const std::size_t count = run.count;
  const std::size_t n = run.columns;
  const bool qr = run.options.method == marl::Method::kQr;
  FitFields fields{qr ? "qr" : "cg", false, 0};
  marl::FitStatistics s;
  if (count == 0) {
    if (!createBatchOutputs(nlhs, plhs, nullptr, nullptr, 0, nullptr, &fields)) return false;
    return nlhs < 5 || createStatistics(&plhs[4], n, 0, s);
  }
  const std::size_t reportBytes = nlhs >= 2 ? count * sizeof(marl::SolveReport) : 0;
  const std::size_t doubles = (nlhs >= 4 ? count : 0) + (nlhs >= 5 ? count * (n + 1 + n * n) : 0);
  void* block = nullptr;
  if (reportBytes + doubles != 0) {
    block = mxMalloc(reportBytes + doubles * sizeof(double));
    if (!checkCreated(block, "the reports and statistics of the fits")) return false;
  }
  marl::SolveReport* reports = reportBytes != 0 ? static_cast<marl::SolveReport*>(block) : nullptr;
  double* next = reinterpret_cast<double*>(static_cast<char*>(block) + reportBytes);
  if (nlhs >= 4) {
    s.optimality = next;
    next += count;
  }
  if (nlhs >= 5) {
    s.stdx = next;
    s.mse = next + n * count;
    s.covariance = next + n * count + count;
  }
  const marl::Status status =
      marl::fitLeastSquares(run.M, run.rows, n, run.Y, count, weights, X, reports, run.options, &s);
  if (status == marl::Status::kNoMemory) {
    if (block != nullptr) mxFree(block);
    mexErrMsgIdAndTxt(kOutOfMemory,
                      "the fit could not allocate its workspace of about rows*77 doubles (M has "
                      "too many rows for the memory free); fit fewer rows at a time.");
    return false;
  }
  if (status != marl::Status::kOk) {
    if (block != nullptr) mxFree(block);
    mexErrMsgIdAndTxt(kSolverFailed, "the solver refused the call (%s).", marl::statusName(status));
    return false;
  }
  fields.hasRank = qr;
  fields.rank = s.rank;
  if (nlhs >= 2 && !createBatchOutputs(nlhs, plhs, reports, s.optimality, count, block, &fields)) {
    return false;
  }
  if (nlhs >= 5 && !createStatistics(&plhs[4], n, count, s)) return false;
  if (block != nullptr) mxFree(block);
  return true;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  BatchRun run{};
  run.kind = BatchKind::kFits;
  // Equilibrated unless 'Equilibrate', false says otherwise.
  run.options.equilibrate = marl::Equilibration::kOn;
  const mxArray* weights = nullptr;
  if (!checkInputs(nlhs, nrhs, prhs, &run.rows, &run.count, &run.columns, &run.options, &weights)) {
    return;
  }

  run.M = mxGetPr(prhs[0]);
  run.Y = mxGetPr(prhs[1]);
  if (!createColumns(&plhs[0], run.count, run.columns)) return;
  run.X = mxGetPr(plhs[0]);
  // A fit of 69 columns without weights or statistics is the 0.3.0 fit.
  if (run.columns == kVectorValues && weights == nullptr && nlhs < 5) {
    finishBatch(nlhs, plhs, &run);
    return;
  }
  runGeneral(nlhs, plhs, run, weights != nullptr ? mxGetPr(weights) : nullptr, run.X);
}
