// Least-squares fits by a Householder QR of M: X = argmin ||M x - y|| for
// every column y of Y, with the same bits on every CPU, compiler and thread
// count. This is the entry: the checks, the workspace, the threads and the
// reports; the factorization is qr_factor.h (where R and the reflectors
// live in its output), the solves and the residual quantities qr_solve.h.
//
// M is rows x kDim in column-major order (column j is M + j*rows), Y is rows
// x count, X is kDim x count. The columns of M are taken in their given order,
// never pivoted. Reflector r (r = 0, 1, ...) works on rows r .. rows-1 of the
// next column j whose part there is not negligible (see kRankTolerance); a
// column whose part is negligible is dependent on the columns kept before it,
// takes no reflector and gets x(j) = 0. The result is the basic solution:
// the exact least-squares fit on the kept columns alone, and 0 for the others.
// The rank is the number of kept columns, at most min(rows, kDim).
//
// The order of every operation is fixed and written out in docs/bits.md.
#ifndef MARL_FITS_QR_FIT_H
#define MARL_FITS_QR_FIT_H

#include <cstddef>

#include "fits/qr_factor.h"
#include "fits/qr_solve.h"
#include "marl/solver.h"

namespace marl::detail {

// The doubles of workspace qrFit needs for `rows` rows on `threads` workers
// (0: the hardware's threads): rows*kDim for the factors and kQrGroup*rows
// per worker, for two workers at least (one worker solves by pairs of
// groups in that room). 0 when that many doubles, or their bytes, do not fit a
// std::size_t.
std::size_t qrWorkspaceDoubles(std::size_t rows, unsigned threads);

// The fits of the `count` columns of Y on M: x0 = R^-1 Q'y and, with refine,
// one step of refinement, x = x0 + R^-1 Q'(y - M x0), which recovers digits
// that the factorization's rounding loses on fits that nearly interpolate
// their data (for polynomial designs, a digit or more) at about twice the
// cost per column of Y. work holds workDoubles doubles,
// at least rows*(kDim + kQrGroup) (one worker); with more, up to `threads`
// workers (0: the hardware's threads) share the columns of Y, each taking
// kQrGroup*rows of it; one worker with the room of two solves by pairs of
// groups (from 1,024 to 32,768 rows). The results do not depend on how
// many run, nor on pairs. *rank, if rank is not null, receives the rank of
// M as described above.
//
// kEmpty when rows or count is 0; kNull when M, Y, X or work is null or work
// is smaller than one worker needs; kOverlap when X, work or rank overlaps an
// input or another output. Nothing is written then. When factors is not
// null, *factors receives the factorization the solves used (its F the first
// rows*kDim doubles of work).
Status qrFit(const double* M, std::size_t rows, const double* Y, std::size_t count, double* X,
             int* rank, bool refine, double* work, std::size_t workDoubles, unsigned threads,
             QrFactorView* factors = nullptr);

// The library's QR fit entry (fitLeastSquares with Method::kQr): checks as
// fitLeastSquares does (kEmpty, kNull, kOverlap, also for reports and
// rank), allocates the workspace of qrWorkspaceDoubles with std::malloc,
// with one worker when the workspace for `threads` cannot be had (that of
// qrWorkspaceDoubles(rows, 1), else rows*(kDim + kQrGroup) without the room
// for pairs) and kNoMemory when not even that can, then qrFit with refinement and, when
// reports is not null, a report per column: passes and evaluations 0, the
// objective of fitObjective, stop kQr or kRankDeficient and its exit flag
// (exitFlagOf: -2 for a NaN objective, else 1 or 3 by the rank, also for an
// objective of +Inf, whose x is the fit and whose value exceeds the range).
// With threads 0 each pass runs on at most the hardware's threads.
// *rank, when rank is not null, receives the rank of M. Nothing is written
// when the result is not kOk. With factors and block not null, a kOk call
// hands its factorization of M to the caller instead of freeing it (the fit
// statistics start from it): *factors as qrFit gives it and *block the
// std::malloc block that holds its F, for the caller to std::free.
Status fitByQr(const double* M, std::size_t rows, const double* Y, std::size_t count, double* X,
               SolveReport* reports, unsigned threads, int* rank, QrFactorView* factors = nullptr,
               double** block = nullptr);

}  // namespace marl::detail

#endif
