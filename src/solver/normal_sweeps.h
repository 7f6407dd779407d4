// The body of the vector kernels that form A = M'M, written once over a
// vector type and compiled per instruction set, as kernel_sweeps.h is:
// normal_sse2.cpp and normal_avx2.cpp define MARL_KERNEL_TARGET and a vector
// type V (kLanes, type, load, broadcast, add, mul, store; unaligned
// addresses), then include this file. Everything here has internal linkage.
//
// Lane l of an accumulator holds one sum A(j, k), j = j0 + l, and adds at row
// i the one product M(i, j)*M(i, k), rounded and then added, i = 0 .. rows-1
// in order: the literal loop's operations in the literal loop's order. For
// that a lane needs M(i, j) of several j side by side, so the rows are copied,
// a chunk of kChunkRows at a time, into a row-major block on the stack; the
// sums wait in a stack array between chunks, which stores and reloads each
// partial sum unchanged. Only the sums with j >= k are wanted (A is
// symmetric, and M(i, j)*M(i, k) is M(i, k)*M(i, j)); a lane group starts at a
// multiple of 4 at or below k, so a few sums past the triangle and in the
// zero padding are formed too and never read.
#ifndef MARL_KERNEL_TARGET
#error "define MARL_KERNEL_TARGET and the vector type before including normal_sweeps.h"
#endif

#include <cstddef>
#include <cstdint>

#include "solver.h"

namespace marl::detail {
namespace {

// Doubles in one copied row: the kDim values of M and zeros after them, up to
// a whole number of 4-lane groups.
constexpr int kRowDoubles = 72;
static_assert(kRowDoubles >= kDim + 1 && kRowDoubles % 8 == 0, "room for the padding");
// Rows copied at a time: 18 KB, so the block and the sums it feeds stay in
// the L1 and L2 caches.
constexpr int kChunkRows = 32;
// Sums kept, by k: one more than kDim, for the odd k of the last pair, whose
// column in the copied rows is zero.
constexpr int kSumColumns = kDim + 1;
// Columns k taken at once: each loaded piece of a row serves two sums.
constexpr int kPair = 2;

// The first 64-byte boundary in storage (GCC for 64-bit Windows does not
// realign the stack for stricter alignment than 16 bytes).
inline double* onLine(double* storage) {
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(storage);
  return storage + ((64 - start % 64) % 64) / sizeof(double);
}

// Sums (j0 .. j0 + NJ*kLanes - 1, k0) and (the same j, k0 + 1) over the rows
// of one copied chunk, continuing from the partial sums in `sums`.
template <class V, int NJ>
MARL_KERNEL_TARGET inline void tile(const double* block, int rows, double* sums, int k0, int j0) {
  typename V::type acc[kPair][NJ];
  for (int kk = 0; kk < kPair; ++kk) {
    for (int v = 0; v < NJ; ++v) {
      acc[kk][v] = V::load(sums + (k0 + kk) * kRowDoubles + j0 + v * V::kLanes);
    }
  }
  for (int r = 0; r < rows; ++r) {
    const double* row = block + r * kRowDoubles;
    typename V::type mk[kPair];
    for (int kk = 0; kk < kPair; ++kk) mk[kk] = V::broadcast(row + k0 + kk);
#pragma GCC unroll 8
    for (int v = 0; v < NJ; ++v) {
      const typename V::type mj = V::load(row + j0 + v * V::kLanes);
      // M(i, j)*M(i, k), as the literal loop multiplies them.
      for (int kk = 0; kk < kPair; ++kk) acc[kk][v] = V::add(acc[kk][v], V::mul(mj, mk[kk]));
    }
  }
  for (int kk = 0; kk < kPair; ++kk) {
    for (int v = 0; v < NJ; ++v) {
      V::store(sums + (k0 + kk) * kRowDoubles + j0 + v * V::kLanes, acc[kk][v]);
    }
  }
}

// A = M'M, NJ vectors of sums per tile.
template <class V, int NJ>
MARL_KERNEL_TARGET inline void formMatrixOf(const double* M, std::size_t rows, double* A) {
  double sumStorage[kSumColumns * kRowDoubles + 8];
  double blockStorage[kChunkRows * kRowDoubles + 8];
  double* sums = onLine(sumStorage);
  double* block = onLine(blockStorage);
  for (int i = 0; i < kSumColumns * kRowDoubles; ++i) sums[i] = 0.0;
  for (int r = 0; r < kChunkRows; ++r) {
    for (int j = kDim; j < kRowDoubles; ++j) block[r * kRowDoubles + j] = 0.0;
  }
  constexpr int kTileWidth = NJ * V::kLanes;
  for (std::size_t i0 = 0; i0 < rows; i0 += kChunkRows) {
    const int n = rows - i0 < static_cast<std::size_t>(kChunkRows) ? static_cast<int>(rows - i0)
                                                                     : kChunkRows;
    for (int j = 0; j < kDim; ++j) {
      const double* column = M + static_cast<std::size_t>(j) * rows + i0;
      for (int r = 0; r < n; ++r) block[r * kRowDoubles + j] = column[r];
    }
    for (int k0 = 0; k0 < kDim; k0 += kPair) {
      int j = k0 / 4 * 4;
      for (; j + kTileWidth <= kRowDoubles; j += kTileWidth) tile<V, NJ>(block, n, sums, k0, j);
      for (; j < kRowDoubles; j += V::kLanes) tile<V, 1>(block, n, sums, k0, j);
    }
  }
  for (int k = 0; k < kDim; ++k) {
    for (int j = k; j < kDim; ++j) {
      const double sum = sums[k * kRowDoubles + j];
      A[k * kDim + j] = sum;
      A[j * kDim + k] = sum;
    }
  }
}

}  // namespace
}  // namespace marl::detail
