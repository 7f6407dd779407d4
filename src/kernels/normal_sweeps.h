// The body of the vector kernels that form A = M'M, written once over a
// vector type and compiled per instruction set, as kernel_sweeps.h is:
// kernels_sse2.cpp, kernels_avx2.cpp, kernels_avx512.cpp and kernels_neon.cpp define
// MARL_KERNEL_TARGET and MARL_ENTRY_TARGET (and, for AVX-512,
// MARL_VECTOR_REGISTER) and a vector type V (kLanes, type, load, broadcast,
// add, mul, store; unaligned addresses), then include this file. Everything
// here has internal linkage.
//
// Lane l of an accumulator holds one sum A(j, k), j = j0 + l, and adds at row
// i the one product M(i, j)*M(i, k), rounded and then added, i = 0 .. rows-1
// in order: the literal loop's operations in the literal loop's order. For
// that a lane needs M(i, j) of several j side by side, so the rows are copied,
// a chunk of kChunkRows at a time, into a row-major block on the stack; the
// sums wait in a stack array between chunks, which stores and reloads each
// partial sum unchanged. Only the sums with j >= k are wanted (A is
// symmetric, and M(i, j)*M(i, k) is M(i, k)*M(i, j)); the lanes of a group of
// columns k0, k0+1, ... start at j = k0, so a few sums above the diagonal and
// in the zero padding are formed too and never read.
#if !defined(MARL_KERNEL_TARGET) || !defined(MARL_ENTRY_TARGET)
#error "define MARL_KERNEL_TARGET, MARL_ENTRY_TARGET and the vector type before normal_sweeps.h"
#endif

#include <cstddef>

#include "kernels/kernels.h"
#include "kernels/panels.h"
#include "marl/solver.h"

namespace marl::detail {
namespace {

// The register class of a vector for an inline-assembly operand: "x", the
// SSE and AVX registers, unless the kernels name another.
#ifndef MARL_VECTOR_REGISTER
#define MARL_VECTOR_REGISTER "+x"
#endif

// Doubles in one copied row: the kDim values of M and zeros after them, up to
// whole cache lines and far enough that a tile starting at any column k0 and
// reaching past kDim to a whole vector stays inside the row (72 for two and
// four lanes, 80 for eight).
template <class V>
constexpr int kRowDoubles = (kDim + V::kLanes - 1 + 7) / 8 * 8;
// Rows copied at a time: 18 KB, so the block and the sums it feeds stay in
// the L1 and L2 caches.
constexpr int kChunkRows = 32;
// Sums kept, by k: one more than kDim, for a last group of columns that
// reaches past kDim (pairs do: 69 is odd), whose column in the copied rows is
// zero.
constexpr int kSumColumns = kDim + 1;

// Columns of Y per pass over M: the sums of their b and c, and their copied
// rows, stay in the L1 and L2 caches beside A's (18 KB of sums, 8 KB of rows).
constexpr int kGroupColumns = 32;

// Sums s[kk][j] for j = j0 .. j0 + NJ*kLanes - 1 and kk = 0 .. KP-1 over the
// rows of one copied chunk, continuing from the partial sums at `sums` (one
// row of kRowDoubles per kk): each adds block(r, j) * across(r, kk), r in
// order. For A, across is column k0 + kk of the block itself; for b, column
// n + kk of Y's copied rows.
template <class V, int NJ, int KP>
MARL_KERNEL_TARGET inline void tile(const double* block, const double* across, int acrossStride,
                                    int rows, double* sums, int j0) {
  typename V::type acc[KP][NJ];
  for (int kk = 0; kk < KP; ++kk) {
    for (int v = 0; v < NJ; ++v)
      acc[kk][v] = V::load(sums + kk * kRowDoubles<V> + j0 + v * V::kLanes);
  }
  for (int r = 0; r < rows; ++r) {
    const double* row = block + r * kRowDoubles<V>;
    typename V::type mk[KP];
    for (int kk = 0; kk < KP; ++kk) mk[kk] = V::broadcast(across + r * acrossStride + kk);
#pragma GCC unroll 8
    for (int v = 0; v < NJ; ++v) {
      typename V::type mj = V::load(row + j0 + v * V::kLanes);
      // Kept in a register for all KP products; GCC would otherwise fold the
      // load into each multiply and load it KP times.
      __asm__("" : MARL_VECTOR_REGISTER(mj));
      // M(i, j)*M(i, k), or M(i, j)*y(i), as the literal loops multiply them.
      for (int kk = 0; kk < KP; ++kk) acc[kk][v] = V::add(acc[kk][v], V::mul(mj, mk[kk]));
    }
  }
  for (int kk = 0; kk < KP; ++kk) {
    for (int v = 0; v < NJ; ++v)
      V::store(sums + kk * kRowDoubles<V> + j0 + v * V::kLanes, acc[kk][v]);
  }
}

// The last `vectors` (fewer than NJ) of a row in one narrower tile, whose
// accumulators keep more adds in flight than one vector at a time would.
template <class V, int NJ, int KP>
MARL_KERNEL_TARGET inline void restOfRow(int vectors, const double* block, const double* across,
                                         int acrossStride, int rows, double* sums, int j0) {
  if constexpr (NJ > 1) {
    if (vectors == NJ - 1) {
      tile<V, NJ - 1, KP>(block, across, acrossStride, rows, sums, j0);
      return;
    }
    restOfRow<V, NJ - 1, KP>(vectors, block, across, acrossStride, rows, sums, j0);
  }
}

// The sums j = j0 .. kDim-1 (and the padding up to a whole vector) for KP
// columns of `across`.
template <class V, int NJ, int KP>
MARL_KERNEL_TARGET inline void sumsFrom(int j0, const double* block, const double* across,
                                        int acrossStride, int rows, double* sums) {
  constexpr int kTileWidth = NJ * V::kLanes;
  int j = j0;
  int vectors = (kDim - j0 + V::kLanes - 1) / V::kLanes;
  for (; vectors >= NJ; vectors -= NJ, j += kTileWidth) {
    tile<V, NJ, KP>(block, across, acrossStride, rows, sums, j);
  }
  restOfRow<V, NJ, KP>(vectors, block, across, acrossStride, rows, sums, j);
}

// The last `columns` (fewer than KP) columns of b's group, as sumsFrom with
// fewer columns.
template <class V, int NJ, int KP>
MARL_KERNEL_TARGET inline void restOfColumns(int columns, const double* block, const double* across,
                                             int acrossStride, int rows, double* sums) {
  if constexpr (KP > 1) {
    if (columns == KP - 1) {
      sumsFrom<V, NJ, KP - 1>(0, block, across, acrossStride, rows, sums);
      return;
    }
    restOfColumns<V, NJ, KP - 1>(columns, block, across, acrossStride, rows, sums);
  }
}

// One share of the normal equations (see NormalShare): A's columns k0 .. k1-1
// in tiles of NJ vectors of sums for KP columns k at a time, and Y's columns
// n0 .. n1-1, kGroupColumns per pass over M, their b in the same tiles and
// their c one column per lane. A is formed in the first pass.
template <class V, int NJ, int KP>
MARL_KERNEL_TARGET inline void formNormalOf(const NormalJob& job, const NormalShare& share) {
  static_assert(kNormalColumnStep % KP == 0, "the shares' columns fill whole groups");
  static_assert(kSumColumns >= (kDim / KP + 1) * KP || kDim % KP == 0, "room for the last group");
  static_assert(kRowDoubles<V> >= kDim + 1 && kRowDoubles<V> % 8 == 0, "room for the padding");
  static_assert(kGroupColumns % V::kLanes == 0, "whole vectors of c");
  constexpr int kRow = kRowDoubles<V>;
  double sumAStorage[kSumColumns * kRow + 8];
  double sumBStorage[kGroupColumns * kRow + 8];
  double blockStorage[kChunkRows * kRow + 8];
  double yStorage[kChunkRows * kGroupColumns + 8];
  double cStorage[kGroupColumns + 8];
  double* sumA = firstCacheLine(sumAStorage);
  double* sumB = firstCacheLine(sumBStorage);
  double* block = firstCacheLine(blockStorage);
  double* ys = firstCacheLine(yStorage);
  double* sumC = firstCacheLine(cStorage);
  for (int r = 0; r < kChunkRows; ++r) {
    for (int j = kDim; j < kRow; ++j) block[r * kRow + j] = 0.0;
  }
  const std::size_t rows = job.rows;
  bool withA = job.A != nullptr && share.k0 < share.k1;
  std::size_t g0 = share.n0;
  while (withA || g0 < share.n1) {
    const int width = g0 < share.n1
                          ? static_cast<int>(share.n1 - g0 < kGroupColumns
                                                 ? share.n1 - g0
                                                 : static_cast<std::size_t>(kGroupColumns))
                          : 0;
    const int paddedWidth = (width + V::kLanes - 1) / V::kLanes * V::kLanes;
    if (withA) {
      for (int i = share.k0 * kRow; i < (share.k1 + KP) * kRow && i < kSumColumns * kRow; ++i) {
        sumA[i] = 0.0;
      }
    }
    for (int i = 0; i < width * kRow; ++i) sumB[i] = 0.0;
    for (int n = 0; n < paddedWidth; ++n) sumC[n] = 0.0;
    for (int r = 0; r < kChunkRows; ++r) {
      for (int n = width; n < paddedWidth; ++n) ys[r * kGroupColumns + n] = 0.0;
    }
    for (std::size_t i0 = 0; i0 < rows; i0 += kChunkRows) {
      const int chunk = rows - i0 < static_cast<std::size_t>(kChunkRows)
                            ? static_cast<int>(rows - i0)
                            : kChunkRows;
      for (int j = 0; j < kDim; ++j) {
        const double* column = job.M + static_cast<std::size_t>(j) * rows + i0;
        for (int r = 0; r < chunk; ++r) block[r * kRow + j] = column[r];
      }
      for (int n = 0; n < width; ++n) {
        const double* column = job.Y + (g0 + static_cast<std::size_t>(n)) * rows + i0;
        for (int r = 0; r < chunk; ++r) ys[r * kGroupColumns + n] = column[r];
      }
      if (withA) {
        for (int k0 = share.k0; k0 < share.k1; k0 += KP) {
          sumsFrom<V, NJ, KP>(k0, block, block + k0, kRow, chunk, sumA + k0 * kRow);
        }
      }
      int n = 0;
      for (; n + KP <= width; n += KP) {
        sumsFrom<V, NJ, KP>(0, block, ys + n, kGroupColumns, chunk, sumB + n * kRow);
      }
      restOfColumns<V, NJ, KP>(width - n, block, ys + n, kGroupColumns, chunk, sumB + n * kRow);
      // c: y(i)*y(i), one column of the group per lane.
      for (int v = 0; v < paddedWidth; v += V::kLanes) {
        typename V::type acc = V::load(sumC + v);
        for (int r = 0; r < chunk; ++r) {
          const typename V::type y = V::load(ys + r * kGroupColumns + v);
          acc = V::add(acc, V::mul(y, y));
        }
        V::store(sumC + v, acc);
      }
    }
    if (withA) {
      for (int k = share.k0; k < share.k1; ++k) {
        for (int j = k; j < kDim; ++j) {
          const double sum = sumA[k * kRow + j];
          job.A[k * kDim + j] = sum;
          job.A[j * kDim + k] = sum;
        }
      }
      withA = false;
    }
    for (int n = 0; n < width; ++n) {
      double* b = job.B + (g0 + static_cast<std::size_t>(n)) * kDim;
      for (int j = 0; j < kDim; ++j) b[j] = sumB[n * kRow + j];
      job.C[g0 + static_cast<std::size_t>(n)] = sumC[n];
    }
    g0 += static_cast<std::size_t>(width);
  }
}

// The normal equations' kernel of a table row: tiles of NJ vectors by KP
// columns.
template <class V, int NJ, int KP>
MARL_ENTRY_TARGET void formNormalBy(const NormalJob& job, const NormalShare& share) {
  formNormalOf<V, NJ, KP>(job, share);
}

}  // namespace
}  // namespace marl::detail
