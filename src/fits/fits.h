// The fits' face: what the rest of the tree calls of the least-squares fits.
//   normal_equations.h  A = M'M, b = M'y, c = y'y and the conjugate-gradient
//                       fit over them
//   qr_fit.h            the Householder QR fit and its workspace, with the
//                       factorization (qr_factor.h) and the solves
//                       (qr_solve.h) it is built from
//   fit_design.h        the general fit: the one check of every fit's
//                       arguments and options, the weighted design, the
//                       statistics
// The batch runner and the entries of marl/solver.h (batch.cpp,
// fit_outputs.cpp) are reached through the public API. The folder's other
// headers (overlap.h) are its own.
#ifndef MARL_FITS_FITS_H
#define MARL_FITS_FITS_H

#include "fits/fit_design.h"
#include "fits/normal_equations.h"
#include "fits/qr_fit.h"

#endif
