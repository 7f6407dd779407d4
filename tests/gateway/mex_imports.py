"""The MATLAB functions each module imports, by library, as docs/matlab.md
lists them (the Linux modules leave the same names undefined).

marl: the plain wiring's three, the checks', and those of the results after
x (fval, exitflag, the output struct and its history). marl_batch and
marl_fit add the shape checks (mxGetM, mxGetN) and the 'Threads' option
(mxIsChar, mxArrayToString)."""
import os

WIRING = ["mxGetPr", "mxGetScalar", "mxCreateDoubleMatrix_700"]
CHECKS = ["mxIsDouble", "mxIsComplex", "mxIsSparse", "mxIsNumeric", "mxIsLogical",
          "mxGetNumberOfElements", "mxGetClassName"]
RESULTS = ["mxCreateDoubleScalar", "mxCreateString", "mxCreateStructMatrix_700",
           "mxSetFieldByNumber_700", "mxMalloc", "mxRealloc", "mxFree"]
SHAPES = ["mxGetM", "mxGetN"]
OPTIONS = ["mxIsChar", "mxArrayToString"]

LIBMEX = ["mexErrMsgIdAndTxt"]

# Per module: what it imports from libmx.dll. The batch and fit modules
# build no history, so they need no mxRealloc.
LIBMX_BY_MODULE = {
    "marl": WIRING + CHECKS + RESULTS,
    "marl_batch": WIRING + CHECKS + [f for f in RESULTS if f != "mxRealloc"] + SHAPES + OPTIONS,
    "marl_fit": WIRING + CHECKS + [f for f in RESULTS if f != "mxRealloc"] + SHAPES + OPTIONS,
}


def module_name(path):
    """marl, marl_batch or marl_fit, from a path such as .../marl_fit.mexa64."""
    return os.path.basename(path).split(".")[0]
