// The Householder factorization of a QR fit, and the exactly scaled norms
// and sums of squares it and the fit's reports are built from. The order of
// every operation is written out in docs/bits.md ("The QR fit").
//
// Storage of the factors (qrFactor)
// ---------------------------------
// M is rows x kDim, column-major. Column j is first scaled by 2^e_j
// (exponent[j]), the power of two that brings its largest magnitude into
// [0.5, 1) (scaleExponent); the factorization is that of M' = M D,
// D = diag(2^e_j), into the rows x kDim array F.
//
// The columns are taken in their given order, never pivoted. Let
// j_0 < j_1 < ... < j_(k-1) be the kept columns (k = the rank) and p_j the
// pivot row of a kept column j: p_(j_s) = s. Then
//
//   Q = H(j_0) H(j_1) ... H(j_(k-1)),   H(j) = I - tau[j] v_j v_j',
//
// where v_j is 0 in rows 0 .. p_j - 1, 1 in row p_j (stored there: F(p_j, j)
// = 1.0) and F(i, j) in rows p_j + 1 .. rows-1. H(j) maps column j of
// H(j_(s-1)) ... H(j_0) M' on rows p_j .. rows-1 to beta_j e_1.
//
// R, k x kDim upper trapezoidal on the kept columns: R(s, j) for kept
// columns j_s and j, s < the index of j, is F(s, j) (rows above the pivot row
// of column j); the diagonal R(p_j, j) = beta_j is diag[j], not F(p_j, j).
// So M'(:, kept) = Q(:, 0 .. k-1) R(:, kept) and, for M itself, R's column j
// times 2^-e_j: R_M(s, j) = F(s, j) * 2^-e_j and R_M(p_j, j) = diag[j] *
// 2^-e_j. For a dropped column j, pivotRow[j] = -1, diag[j] = tau[j] = 0,
// rows 0 .. (rank so far)-1 of F(:, j) hold its coefficients on the kept
// columns before it and the rows below them its negligible remainder; the
// solves skip it and give x(j) = 0.
//
// Where it departs from the textbook reflector (as LAPACK's dlarfg builds it):
// - a column whose norm below the next pivot row is 0 or at most
//   kRankTolerance of its whole norm is dropped: it takes no reflector, the
//   pivot row does not advance, and it has no diagonal in R. dlarfg would
//   give it tau = 0 (H = I) and keep its tiny alpha as R's diagonal, which
//   back substitution would divide by;
// - beta = -sign(alpha) * norm with the sign of -0.0 taken as negative,
//   v = (x - beta e_1) / (alpha - beta), tau = (beta - alpha) / beta, as
//   dlarfg; but v(0) = 1 is stored in F and beta apart in diag;
// - instead of dlarfg's rescaling loop for a tiny beta, every column is
//   scaled once, exactly, by the power of two above before it is used, and
//   every norm is taken scaled (scaledNorm), so that no norm under- or
//   overflows anywhere in the double range.
#ifndef MARL_FITS_QR_FACTOR_H
#define MARL_FITS_QR_FACTOR_H

#include <atomic>
#include <cstddef>

#include "kernels/kernels.h"
#include "marl/solver.h"

namespace marl::detail {

// A column of M is dropped when the norm of its rows r .. rows-1, after the
// reflectors before it, is at most this times the norm of the whole column as
// given (2^-40, about 9.1e-13 or 4096 units in the last place of 1). Such a
// column lies within that relative distance of the span of the columns kept
// before it; its coefficient would carry no correct digit. A zero column, and
// any column past the first rows kept ones, is always dropped. It is a ratio
// of the column's own norms, so scaling a column by any factor leaves the
// choice as it is: qrFactor takes both norms of the column scaled by the
// power of two of its largest entry, so that neither underflows (2^-40 of
// the norm of a subnormal column would) nor overflows.
constexpr double kRankTolerance = 0x1p-40;

// The most columns reflectColumns carries side by side.
constexpr std::size_t kReflectGroup = 4;

// The exponent k of the power of two 2^k that brings the largest magnitude
// big into [0.5, 1): k = -e for big = f * 2^e, f in [0.5, 1), clamped to
// -1022 .. 1023 so that 2^k stays a normal double. 0 when big is 0, +Inf or
// NaN, so that a sum of squares keeps a NaN or an Inf.
int scaleExponent(double big);

// The largest |x[i]| of the entries that are numbers (a NaN never becomes
// it; 0 when there is none): as a running maximum that only a larger
// magnitude replaces, in any order of the entries.
double largestMagnitude(const double* x, std::size_t n);

// 2^k for k in -1022 .. 1023: a normal double, exact.
double powerOfTwo(int k);

// x * 2^n, rounded once: exact whenever the result is a normal double (or
// zero), correctly rounded (to nearest, ties to even) when it is subnormal,
// a signed zero below half the smallest subnormal and a signed infinity
// from 2^1024 on. Zero, infinite and NaN x come back as they are. Plain
// multiplications by normal powers of two, so every platform gives the same
// bits.
double timesPowerOfTwo(double x, int n);

// The norm of x[0 .. n-1] as qrFactor takes it: scaled by a power of two
// chosen from the largest |x[i]|, so that neither huge nor tiny entries
// overflow or underflow; see docs/bits.md.
double scaledNorm(const double* x, std::size_t n);

// A sum of squares as sum * 2^exponent, so that it can be scaled, divided
// or compared before it is brought into range.
struct ScaledSquares {
  double sum;    // sum of (x[i] * 2^k)^2, i in increasing order from +0.0
  int exponent;  // -2k
};

// |x|^2 for x[0 .. n-1] with the scaling of scaledNorm: k from the largest
// |x[i]| (0 when that is 0, infinite or NaN), sum = the sum of (x[i] * 2^k)
// * (x[i] * 2^k), each scaled entry exact unless it is subnormal. The sum
// lies in [0.25, n] for any finite x that is not all zero: it neither
// overflows nor underflows, whatever the units of x. +Inf or NaN when x
// holds an infinite or NaN entry.
ScaledSquares scaledSumOfSquares(const double* x, std::size_t n);

// |x|^2 in x's own units: timesPowerOfTwo(sum, exponent) of
// scaledSumOfSquares. +Inf when the value lies beyond the largest double
// (2^1024 and up), correctly rounded when it is subnormal, 0 below half the
// smallest subnormal; bit for bit the sum of x[i] * x[i] in index order
// whenever no term or partial sum of that leaves the normal range.
double sumOfSquares(const double* x, std::size_t n);

// The factorization of M, stored as the comment at the top of this file
// says: F (rows*kDim doubles) receives the reflectors and R's part above the
// diagonal, diag (kDim) R's diagonal, tau (kDim) the reflectors' factors,
// pivotRow (kDim) the pivot row of each column or -1 for a dropped one,
// exponent (kDim) the e_j of D. Returns the rank. F must not overlap M.
// The fit's solves, the tests, the benchmarks and the fit statistics (R and
// the kept columns, for (R'R)^-1) call it.
int qrFactor(const double* M, std::size_t rows, double* F, double* diag, double* tau,
             std::ptrdiff_t* pivotRow, int* exponent);

// The same factorization, bit for bit, by groups of kQrGroup columns on up
// to `workers` threads (the calling one included): each group is copied row
// by row into a worker's scratch, brought up to date with the reflectors of
// the columns before it by the sweep of `kernels` (the call's path: every
// path gives the same bits), factored column by column and copied back.
// The groups are pipelined: a worker starts with the reflectors already
// made and waits only for the ones it still needs. Fills f: F (rows*kDim
// doubles, not overlapping M), rows, diag, tau, pivotRow, exponent and
// scale. scratch holds kQrGroup*rows doubles per worker. Returns the rank.
// How many workers run changes no bit.
int qrFactorOn(const QrKernels& kernels, const double* M, std::size_t rows, double* F,
               QrFactorView* f, double* scratch, unsigned workers);

// The groups of columns qrFactorOn takes, and so the most workers it uses.
constexpr unsigned kQrFactorGroups = (kDim + kQrGroup - 1) / kQrGroup;

// The workers worth giving qrFactorOn on `rows` rows when `available` may
// run: one per kQrFactorRowsPerWorker rows, at most kQrFactorMostWorkers
// and available, at least 1. The factorization's critical path is a chain
// through every column (docs/qr.md): on few rows more workers only wait for
// one another, and past four the chain bounds the time at every size.
constexpr std::size_t kQrFactorRowsPerWorker = 500;
constexpr std::size_t kQrFactorMostWorkers = 4;
std::size_t qrFactorWorkers(std::size_t rows, std::size_t available);

// qrFactorOn's parts, for a caller that runs more work on the same threads
// (the fit solves on them once the factors are made). What the workers of
// one factorization share: columns 0 .. published-1 are final (F's column,
// diag, tau, pivotRow, exponent, scale) once published says so, a release
// store after they are written; all else of a group belongs to the worker
// that took it.
struct QrFactorJob {
  // Sets view->F = F and view->rows = rows.
  QrFactorJob(const QrKernels& kernels, const double* M, std::size_t rows, double* F,
              QrFactorView* view, double* scratch);
  const QrKernels* kernels;
  const double* M;
  std::size_t rows;
  QrFactorView* f;
  double* F;        // f->F, written
  double* scratch;  // kQrGroup*rows doubles per worker
  std::atomic<int> nextGroup{0};
  std::atomic<int> published{0};
};
// One worker's part: groups from the job's counter until none is left,
// worker being its index among the workers (its scratch).
void factorGroups(QrFactorJob& job, unsigned worker);
// c = H(need-1) ... H(0) c for a group c laid out row by row (kQrGroup
// lanes, job.rows rows), through the job's kernels, each range of reflectors
// as soon as it is published; returns once all of columns 0 .. need-1 are
// applied, and so published and visible to the calling thread. The sweeps
// change no bit: the reflectors go in increasing order, each as Q'c takes
// it. A group of the factorization is brought up to date this way, and the
// fit's Q'y runs beside the factorization with need = kDim; with pair, c is
// a pair of groups (kQrPair lanes a row) and goes through the pair's sweep.
void applyPublished(const QrFactorJob& job, double* c, int need, bool pair = false);
// The number of kept columns of a factorization among columns 0 .. end-1
// (those are read alone), and among all of them.
int keptBefore(const QrFactorView& f, std::size_t end);
int rankOf(const QrFactorView& f);

// Applies H(j) = I - tau v v' to g <= kReflectGroup columns c[q] of `rows`
// values each, v in rows pivot .. rows-1 of column j of F (v(0) = 1 there):
// t = the sum of v(i) * c(pivot + i) over i in increasing order from +0.0,
// u = tau * t, then c(pivot + i) = c(pivot + i) - u * v(i) for every i. The
// g sums run side by side, each in its own order.
void reflectColumns(const double* F, std::size_t rows, std::size_t j, std::size_t pivot, double tau,
                    double* const* c, std::size_t g);

}  // namespace marl::detail

#endif
