// marl's MATLAB entry point: x = marl(A, b, c).
//
// For a call that meets the contract (A a full real double array of at least
// 69*69 values, b one of at least 69 values, c a real scalar) the entry is
// plain wiring: the value buffers of A and b and the value of c go straight
// to solveQuadratic, which writes the solution into a new 69x1 column placed
// in output slot 0 before the solver starts. Nothing is copied.
//
// Any other call would make the solver read past the end of an array or
// misread its bytes, so it is rejected through MATLAB's error call before
// any value is read. That call does not return (MATLAB unwinds to its
// prompt), so nothing with a destructor is alive while it runs: the checks
// use plain values and fixed-size character arrays only.
//
// Built against the host's own mex.h (MATLAB's mex, Octave's mkoctfile), or
// with MARL_OWN_MEX_API against the declarations in mex_api.h.
#include <cstddef>

#if defined(MARL_OWN_MEX_API)
#include "mex_api.h"
#else
#include "mex.h"
#endif

#include "solver.h"

namespace {

// The error identifiers, one for each way a call can fall outside the
// contract. docs/matlab.md lists them for users.
constexpr char kTooFewInputs[] = "marl:tooFewInputs";          // fewer than 3 inputs
constexpr char kNotDouble[] = "marl:notDouble";                // A or b not of class double
constexpr char kSparse[] = "marl:sparse";                      // A, b or c sparse
constexpr char kComplex[] = "marl:complex";                    // A, b or c with an imaginary part
constexpr char kTooFewValues[] = "marl:tooFewValues";          // A < 4761 or b < 69 values
constexpr char kNotNumeric[] = "marl:notNumeric";              // c neither numeric nor logical
constexpr char kEmptyScalar[] = "marl:emptyScalar";            // c holds no value
constexpr char kOutputNotCreated[] = "marl:outputNotCreated";  // no output array came back

// The number of values each input must hold at least.
constexpr std::size_t kMatrixValues = static_cast<std::size_t>(marl::kDim) * marl::kDim;
constexpr std::size_t kVectorValues = static_cast<std::size_t>(marl::kDim);

// Room for the decimal digits of any size_t and the terminating zero.
constexpr int kDecimalChars = 24;

// Writes n in decimal into text. Done here rather than with a printf
// conversion, whose letter for size_t differs between the C runtimes that
// MATLAB's error call may format with.
void writeDecimal(std::size_t n, char (&text)[kDecimalChars]) {
  char reversed[kDecimalChars];
  int length = 0;
  do {
    reversed[length++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
  text[length] = '\0';
}

// Raises the error for a double array input (A or b) that cannot serve as
// one holding at least `needed` values. Returns true when the input serves.
bool checkDoubleArray(const mxArray* input, const char* name, std::size_t needed) {
  if (!mxIsDouble(input)) {
    mexErrMsgIdAndTxt(kNotDouble, "%s must be an array of class double; it is of class %s.",
                      name, mxGetClassName(input));
    return false;
  }
  if (mxIsSparse(input)) {
    mexErrMsgIdAndTxt(kSparse, "%s must be a full array; it is sparse.", name);
    return false;
  }
  if (mxIsComplex(input)) {
    mexErrMsgIdAndTxt(kComplex, "%s must be real; it has an imaginary part.", name);
    return false;
  }
  const std::size_t held = mxGetNumberOfElements(input);
  if (held < needed) {
    char neededText[kDecimalChars];
    char heldText[kDecimalChars];
    writeDecimal(needed, neededText);
    writeDecimal(held, heldText);
    mexErrMsgIdAndTxt(kTooFewValues, "%s must hold at least %s values; it holds %s.", name,
                      neededText, heldText);
    return false;
  }
  return true;
}

// c is read with mxGetScalar, which converts the first value of any numeric
// or logical array to double exactly as double(c(1)) does in MATLAB. So any
// real full numeric or logical c with at least one value is accepted, of any
// class and shape; only its first value is used.
bool checkScalar(const mxArray* input, const char* name) {
  if (!mxIsNumeric(input) && !mxIsLogical(input)) {
    mexErrMsgIdAndTxt(kNotNumeric, "%s must be a numeric or logical scalar; it is of class %s.",
                      name, mxGetClassName(input));
    return false;
  }
  if (mxIsSparse(input)) {
    mexErrMsgIdAndTxt(kSparse, "%s must be a full scalar; it is sparse.", name);
    return false;
  }
  if (mxIsComplex(input)) {
    mexErrMsgIdAndTxt(kComplex, "%s must be real; it has an imaginary part.", name);
    return false;
  }
  if (mxGetNumberOfElements(input) == 0) {
    mexErrMsgIdAndTxt(kEmptyScalar, "%s must hold a value; it is empty.", name);
    return false;
  }
  return true;
}

// Raises MATLAB's error for a call outside the contract, before any value of
// any input is read. Returns true when the call meets the contract. The
// error call does not return; should a host's ever do so, the false result
// still keeps the entry from touching the inputs.
bool checkInputs(int nrhs, const mxArray* prhs[]) {
  if (nrhs < 3) {
    mexErrMsgIdAndTxt(kTooFewInputs, "marl needs 3 inputs, as in x = marl(A, b, c); it got %d.",
                      nrhs);
    return false;
  }
  return checkDoubleArray(prhs[0], "A (input 1)", kMatrixValues) &&
         checkDoubleArray(prhs[1], "b (input 2)", kVectorValues) &&
         checkScalar(prhs[2], "c (input 3)");
}

// MATLAB's own library ends the call itself when it runs out of memory, but
// another host's may hand back no array; the solver must not write through
// that.
bool checkOutput(const mxArray* output) {
  if (output == nullptr) {
    mexErrMsgIdAndTxt(kOutputNotCreated,
                      "marl could not create its 69x1 double output; the matrix library "
                      "returned no array.");
    return false;
  }
  return true;
}

}  // namespace

// nlhs is never read: a call without outputs still gets its result in slot
// 0, where MATLAB leaves it as ans, and slots after 0 are never written.
// Inputs after the third are never looked at.
void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (!checkInputs(nrhs, prhs)) return;

  const double* A = mxGetPr(prhs[0]);
  const double* b = mxGetPr(prhs[1]);
  const double c = mxGetScalar(prhs[2]);
  plhs[0] = mxCreateDoubleMatrix(marl::kDim, 1, mxREAL);
  if (!checkOutput(plhs[0])) return;
  double* x = mxGetPr(plhs[0]);
  marl::solveQuadratic(A, b, c, x);
}
