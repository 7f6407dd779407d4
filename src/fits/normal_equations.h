// The pieces of the normal equations, A = M'M, b = M'y and c = y'y, for the
// public entries, the batch workers of a fit, the tests and the benchmarks.
//
// M is rows x kDim in column-major order: column j is M + j*rows. Every sum
// runs over i = 0 .. rows-1 in order from +0.0 with one accumulator, each
// product rounded before it is added. The kernel paths only form several
// sums at once, one output per lane; they never split a sum or change its
// order, so every path gives the bits of the literal loops.
#ifndef MARL_SOLVER_NORMAL_EQUATIONS_H
#define MARL_SOLVER_NORMAL_EQUATIONS_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "marl/solver.h"

namespace marl::detail {

// The normal equations of `job` through `table` (one that runs here), on at
// most `threads` threads (0: as many as the hardware runs). Threads split
// the outputs, never a sum: each forms whole shares (NormalShare), A's
// pieces and Y's columns balanced by their products, and all of them walk
// M's rows in the same order, paced (below) when M is large, so that M comes
// from memory about once while each thread reads it from the shared cache. Small
// jobs take fewer threads, down to the calling thread alone, since a thread
// costs more to start than they take. The bits do not depend on the number
// of threads or on the shares.
// A thread takes at least productsPerThread products: by default about a
// quarter of a millisecond of a vector kernel's work, against the 50 to 70
// microseconds that starting and joining a thread take on a virtual machine
// (less on bare hardware, more on a busy machine, where a thread may wait for
// a CPU), so that a job of a few thousand rows takes a second thread and one
// of 10,000 rows about ten; the tests ask for less, so that small jobs split
// too.
constexpr double kProductsPerThread = 2.5e6;
// When M is larger than kPacedFromBytes, so that it would come from memory
// once per thread, no share runs more than leadRows rows of M ahead of the
// slowest (kLeadBytes of M, well inside a shared cache), and the threads read
// each block of rows from memory about once. By default the lead follows
// M's size as said; the tests ask for short leads, so that threads wait often,
// or for none (0).
constexpr std::size_t kLeadBySize = SIZE_MAX;
constexpr std::size_t kPacedFromBytes = std::size_t{8} << 20;
constexpr std::size_t kRowBytes = kDim * sizeof(double);
constexpr std::size_t kLeadBytes = std::size_t{4} << 20;
void formNormalEquations(const KernelTable& table, const NormalJob& job, unsigned threads,
                         double productsPerThread = kProductsPerThread,
                         std::size_t leadRows = kLeadBySize);
// A alone, and one column's b and c alone, on the calling thread.
void formMatrixOn(const KernelTable& table, const double* M, std::size_t rows, double* A);
void formRightHandSideOn(const KernelTable& table, const double* M, std::size_t rows,
                         const double* y, double* b, double* c);

// Whether normal equations formed from M and Y in their own units keep the
// fit's digits: every A(j, j) and every c lies in [2^-900, 2^900], or belongs
// to a column that scaling cannot help (all zero, or holding an infinite or
// NaN value). Then no product or partial sum overflows (each is at most
// sqrt(A(j, j) A(k, k)) or sqrt(A(j, j) c) in size), and a product that
// underflows loses at most 2^-1075, some 2^-175 of the sums it joins. Outside
// that range a fit forms them from ScaledColumns instead.
bool formedInRange(const double* M, std::size_t rows, const double* A, const double* Y,
                   std::size_t count, const double* C);

// Copies of M and Y with every column times the power of two 2^s that brings
// its largest magnitude into [0.5, 1) (scaleExponent: s in -1022 .. 1023, 0
// for a column that is zero or not finite), and those exponents. Each scaled
// value is exact unless it falls 2^1022 below its column's largest and so
// becomes subnormal. The normal equations of the copies are
// A(j, k) * 2^(s_j + s_k), b(j) * 2^(s_j + t) and c * 2^(2t) of the data's,
// bit for bit whenever no product or partial sum of either leaves the normal
// range, and their sums never overflow or underflow as a whole.
struct ScaledColumns {
  double* M = nullptr;
  double* Y = nullptr;
  int exponentM[kDim] = {};
  int* exponentY = nullptr;  // count of them, t of each column of Y

  ScaledColumns() = default;
  ScaledColumns(const ScaledColumns&) = delete;
  ScaledColumns& operator=(const ScaledColumns&) = delete;
  ~ScaledColumns();
  // False when there is no memory for the copies.
  bool copy(const double* M, std::size_t rows, const double* Y, std::size_t count);
};

// normalEquations through one table (one that runs here) on at most
// `threads` threads: the public entry with the table it selects, on the
// calling thread, and the tests and benchmarks with each.
Status normalEquationsOn(const KernelTable& table, const double* M, std::size_t rows,
                         const double* Y, std::size_t count, double* A, double* b, double* c,
                         unsigned threads = 1);

// fitLeastSquares with onPass(user, pass, objective) called after every
// pass of every fit, by the thread that runs it (so from several threads at
// once for more than one fit), with the objective of the problem as solved:
// of the equilibrated one when the fit is equilibrated. onPass may be null.
// The same results as fitLeastSquares.
Status fitLeastSquaresWatched(const double* M, std::size_t rows, const double* Y, std::size_t count,
                              double* X, SolveReport* reports, const Options& options,
                              PassCallback onPass, void* user);

}  // namespace marl::detail

#endif
