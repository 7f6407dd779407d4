// The solves of a QR fit on the factors of qrFactor (qr_factor.h): Q'y,
// back substitution, one step of refinement, and the residual quantities
// its reports give (the objective and firstorderopt). The order of every
// operation is written out in docs/bits.md ("The QR fit").
#ifndef MARL_FITS_QR_SOLVE_H
#define MARL_FITS_QR_SOLVE_H

#include <cstddef>

#include "fits/qr_factor.h"
#include "kernels/kernels.h"
#include "marl/solver.h"

namespace marl::detail {

// The fits of g <= kQrPair columns y[q] (rows values each) on the factors
// f of M: y' = y * 2^k (k the scaleExponent of y's largest entry), x' = R^-1
// Q'y', and with refine one step of refinement in those units, r = y' - M'x'
// over the kept columns (M'(i, j) = M(i, j) * 2^e_j), x' = x' + R^-1 Q'r;
// then x[q](j) = timesPowerOfTwo(x'(j), e_j - k), 0 for a dropped column.
// Up to kQrGroup columns make a group, more a pair of groups; scratch holds
// kQrGroup*rows doubles a group, laid out row by row for the kernels of the
// call's path (its table's qr, kernels/qr_kernels.h; every path gives the
// same bits). The g fits are independent: each gives the bits it gives
// alone, in a group or a pair. With factoring not null, f is that job's view
// while it is being made: Q'y' applies each reflector as it is published
// (applyPublished), and the rest follows once all are.
void solveColumns(const QrFactorView& f, const QrKernels& kernels, const double* M,
                  const double* const* y, std::size_t g, bool refine, double* scratch,
                  double* const* x, const QrFactorJob* factoring = nullptr);

// 0.5 * |y - M x|^2 for x over all kDim columns of M: r = y - M x into
// r[0 .. rows-1], with r(i) = y(i) - s(i) and s(i) the sum of M(i, j) x(j)
// over j = 0 .. kDim-1 in increasing order from +0.0; then
// timesPowerOfTwo(sum, exponent - 1) of scaledSumOfSquares(r): bit for bit
// the sum of r(i) * r(i) times 0.5 wherever that stays in range, +Inf where
// the value exceeds the largest double, correctly rounded where it is
// subnormal. NaN when r holds an infinite or NaN entry (data with one, or a
// coefficient beyond the range): the objective of such an x is no number.
// The objective a QR fit reports, the f of the normal equations at x.
double fitObjective(const double* M, std::size_t rows, const double* y, const double* x, double* r);

// max over j of |sum over i of M(i, j) * r(i)|, for r = y - M x as
// fitObjective leaves it: the largest entry of the gradient M'(M x - y)
// (firstorderopt). Each sum runs in increasing i from +0.0 on the terms
// (M(i, j) * 2^a_j) * (r(i) * 2^b), a_j and b the exponents that bring the
// largest |M(i, j)| of the column and the largest |r(i)| into [0.5, 1), and
// its magnitude is scaled back by timesPowerOfTwo(|sum|, -a_j - b): bit for
// bit the unscaled sum wherever that stays in range, +Inf where the value
// exceeds it. NaN when any entry is NaN.
double fitOptimality(const double* M, std::size_t rows, const double* r);

}  // namespace marl::detail

#endif
