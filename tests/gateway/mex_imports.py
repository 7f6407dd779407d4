"""The MATLAB functions the module imports, by library, as docs/matlab.md
lists them: the plain wiring's three and the checks' (the Linux module
leaves the same names undefined)."""

WIRING = ["mxGetPr", "mxGetScalar", "mxCreateDoubleMatrix_700"]
CHECKS = ["mxIsDouble", "mxIsComplex", "mxIsSparse", "mxIsNumeric", "mxIsLogical",
          "mxGetNumberOfElements", "mxGetClassName"]
LIBMX = WIRING + CHECKS
LIBMEX = ["mexErrMsgIdAndTxt"]
