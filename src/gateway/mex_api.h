/*
 * The part of MATLAB's C MEX API that marl's entry point uses, declared from
 * the documented signatures, for builds without MATLAB's own headers: the
 * Windows module (linked against import libraries made from libmx.def and
 * libmex.def) and the Linux module (whose mx/mex symbols stay undefined
 * until MATLAB loads it).
 *
 * The module is built against MATLAB's 32-bit array-dimension interface, the
 * one `mex -compatibleArrayDims` selects: mwSize is a 32-bit int and
 * mxCreateDoubleMatrix is the library's mxCreateDoubleMatrix_700.
 * mxGetPr, mxGetScalar, the mxIs* predicates, mxGetNumberOfElements,
 * mxGetClassName and mexErrMsgIdAndTxt have one binding only.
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

/* libmex. Does not return: MATLAB unwinds to its prompt. */
void mexErrMsgIdAndTxt(const char* errorid, const char* errormsg, ...);

/* The entry point MATLAB calls, defined by the module. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
