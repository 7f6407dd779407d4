/*
 * The part of MATLAB's C MEX API that marl's modules use, declared from
 * the documented signatures, for builds without MATLAB's own headers: the
 * Windows module (linked against import libraries made from libmx.def and
 * libmex.def) and the Linux module (whose mx/mex symbols stay undefined
 * until MATLAB loads it).
 *
 * The modules are built against MATLAB's 32-bit array-dimension interface,
 * the one `mex -compatibleArrayDims` selects: mwSize and mwIndex are 32-bit
 * ints, and the functions that take them are the library's _700 bindings
 * (mxCreateDoubleMatrix_700, mxCreateStructMatrix_700,
 * mxSetFieldByNumber_700). The others have one binding only: mxGetPr,
 * mxGetScalar, the mxIs* predicates, mxGetNumberOfElements, mxGetM, mxGetN
 * (these three return size_t), mxGetClassName, mxCreateDoubleScalar,
 * mxCreateString, mxArrayToString, mxMalloc, mxRealloc, mxFree and
 * mexErrMsgIdAndTxt. MATLAB documents the sizes of mxMalloc and mxRealloc
 * as mwSize; they are declared size_t here, which passes the same value in
 * the same register for every size the modules ask for (below 2^31).
 */
#ifndef MARL_GATEWAY_MEX_API_H
#define MARL_GATEWAY_MEX_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* MATLAB's array. Only ever handled through a pointer. */
typedef struct mxArray_tag mxArray;

typedef int mwSize;
typedef int mwIndex;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* libmx */
double* mxGetPr(const mxArray* pa);
double mxGetScalar(const mxArray* pa);
mxArray* mxCreateDoubleMatrix_700(mwSize m, mwSize n, mxComplexity flag);
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
bool mxIsDouble(const mxArray* pa);
bool mxIsComplex(const mxArray* pa);
bool mxIsSparse(const mxArray* pa);
bool mxIsNumeric(const mxArray* pa);
bool mxIsLogical(const mxArray* pa);
size_t mxGetNumberOfElements(const mxArray* pa);
const char* mxGetClassName(const mxArray* pa);
size_t mxGetM(const mxArray* pa);
size_t mxGetN(const mxArray* pa); /* for N-D arrays the product of dimensions 2..N */
bool mxIsChar(const mxArray* pa);
char* mxArrayToString(const mxArray* pa); /* from mxMalloc; free with mxFree */
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateString(const char* str);
mxArray* mxCreateStructMatrix_700(mwSize m, mwSize n, int nfields, const char** fieldnames);
#define mxCreateStructMatrix mxCreateStructMatrix_700
void mxSetFieldByNumber_700(mxArray* pm, mwIndex index, int fieldnumber, mxArray* pvalue);
#define mxSetFieldByNumber mxSetFieldByNumber_700
void* mxMalloc(size_t n);
void* mxRealloc(void* ptr, size_t size);
void mxFree(void* ptr);

/* libmex. Does not return: MATLAB unwinds to its prompt. */
void mexErrMsgIdAndTxt(const char* errorid, const char* errormsg, ...);

/* The entry point MATLAB calls, defined by the module. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
