// The QR fit's kernels as a kernel path's table holds them (kernels.h),
// and the view of a factorization they read. Each kernel works on a group of
// kQrGroup columns of Y laid out row by row (element q of row i at
// c[i * kQrGroup + q]), one column per lane of the vector paths, and gives
// each column the operations of the literal path's scalar loops in their
// order (docs/bits.md, "The QR fit"), so every path gives the same bits.
//
// The factorization itself and the solve around these kernels belong to the
// fits (src/fits/qr_factor.h, qr_solve.h); this is the part of it that the
// kernels read, so that kernels/ needs nothing from fits/.
#ifndef MARL_KERNELS_QR_KERNELS_H
#define MARL_KERNELS_QR_KERNELS_H

#include <cstddef>

#include "kernels/panels.h"
#include "marl/solver.h"

namespace marl::detail {

// Columns of Y that one solve carries through the reflectors together, and
// columns of M that the factorization takes as a group: their sums are
// independent, so they run side by side (two 256-bit registers a row, four
// 128-bit ones).
constexpr std::size_t kQrGroup = 8;

// Two groups side by side, as a pair of groups lies in a solve's scratch:
// element q of row i of the pair at c[i * kQrPair + q], q < kQrGroup the
// first group's columns and the rest the second's.
constexpr std::size_t kQrPair = 2 * kQrGroup;

// One factorization of M (rows x kDim) as the solves read it, in the
// layout of src/fits/qr_factor.h: F holds the reflectors and R above its
// diagonal, diag R's diagonal, tau the reflectors' factors, pivotRow the
// pivot row of each column or -1 for a dropped one; column j of M is
// scaled by 2^exponent[j] before it is factored, and scale[j] is that
// power of two (exact).
struct QrFactorView {
  const double* F;  // rows*kDim doubles
  std::size_t rows;
  double diag[kDim];
  double tau[kDim];
  std::ptrdiff_t pivotRow[kDim];
  int exponent[kDim];
  double scale[kDim];
};

// The QR part of a kernel path's row.
struct QrKernels {
  // c = H(j) c for every kept reflector j in first .. last-1, in increasing
  // order: t = the sum of v(i) * c(p + i) from +0.0, u = tau * t, c(p + i)
  // = c(p + i) - u * v(i). Q'c is the range 0 .. kDim; the factorization
  // brings a group of its own columns up to date with a range of the
  // reflectors already made. Only the reflectors of the range are read.
  void (*applyQTranspose)(const QrFactorView& f, double* c, int first, int last);
  // The same on a pair of groups (kQrPair columns a row): each of its
  // columns gets what applyQTranspose gives it in its own group. One pass
  // over the rows per reflector serves both groups, with twice the
  // independent sums per row.
  void (*applyQTransposePair)(const QrFactorView& f, double* c, int first, int last);
  // x = R^-1 c, x being kDim rows of kQrGroup: the kept columns from the last
  // to the first, x(j) = (c(p_j) - the sum of R(p_j, k) x(k) over the kept
  // k > j in increasing k, from +0.0) / R(p_j, j); 0 for a dropped one.
  void (*backSubstitute)(const QrFactorView& f, const double* c, double* x);
  // r = y' - M' x' in the scaled units: row i of lane q, at r[i * stride +
  // q], is y[q](i) * yScale[q] - s(i), s(i) the sum over the kept j in
  // increasing order from +0.0 of (M(i, j) * scale[j]) * x(j). y[q] is
  // column q of Y as given; stride is kQrGroup for a group and kQrPair for
  // either group of a pair.
  void (*residual)(const QrFactorView& f, const double* M, const double* const* y,
                   const double* yScale, const double* x, double* r, std::size_t stride);
  // The same for a pair: y and yScale of kQrPair columns, x[h] group h's
  // x' (kDim rows of kQrGroup), r the pair (row stride kQrPair). Each lane
  // gets what residual gives it in its own group; one pass over M serves
  // both groups where the path's registers allow.
  void (*residualPair)(const QrFactorView& f, const double* M, const double* const* y,
                       const double* yScale, const double* const* x, double* r);
};

#if MARL_X86_KERNELS
// The avx2 row's QR kernels (kernels_avx2.cpp), which the avx512 row takes as
// well: the eight columns of a group fill two 256-bit registers, two
// independent sums per row of a sweep to cover the add's latency, where one
// 512-bit register would carry the group as one chain of dependent adds.
namespace avx2 {
__attribute__((target("avx2"))) void qrApplyQTranspose(const QrFactorView& f, double* c, int first,
                                                       int last);
__attribute__((target("avx2"))) void qrApplyQTransposePair(const QrFactorView& f, double* c,
                                                           int first, int last);
__attribute__((target("avx2"))) void qrBackSubstitute(const QrFactorView& f, const double* c,
                                                      double* x);
__attribute__((target("avx2"))) void qrResidual(const QrFactorView& f, const double* M,
                                                const double* const* y, const double* yScale,
                                                const double* x, double* r, std::size_t stride);
__attribute__((target("avx2"))) void qrResidualPair(const QrFactorView& f, const double* M,
                                                    const double* const* y, const double* yScale,
                                                    const double* const* x, double* r);
}  // namespace avx2
#endif

}  // namespace marl::detail

#endif
