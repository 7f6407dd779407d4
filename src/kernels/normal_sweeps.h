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
// symmetric, and M(i, j)*M(i, k) is M(i, k)*M(i, j)); A is formed in pieces
// (NormalPiece), and the lanes of a group of columns k0, k0+1, ... start at
// j = k0 or at the piece's first j, so a few sums above the diagonal and past
// the piece's last j are formed too and never read. While the next chunks'
// rows are on their way (ChunkPrefetch), the kernel only computes.
#if !defined(MARL_KERNEL_TARGET) || !defined(MARL_ENTRY_TARGET)
#error "define MARL_KERNEL_TARGET, MARL_ENTRY_TARGET and the vector type before normal_sweeps.h"
#endif

#include <cstddef>
#include <cstdint>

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
// Columns of Y per pass over M: the sums of their b and c, and their copied
// rows, stay in the L2 cache beside A's (37 KB of sums, 16 KB of rows), and
// fewer passes copy M's rows fewer times.
constexpr int kGroupColumns = 64;

// The chunk whose rows are asked for ahead: this many after the one copied.
constexpr int kPrefetchChunks = 2;

// Vectors of c's sums formed side by side.
constexpr int kSquareVectors = 4;

// The lines of the next chunk's rows of the copied columns of M and of the
// group's columns of Y, asked for a few at a time between the tiles of this
// chunk rather than all at once: a burst of several hundred misses fills the
// core's queue of outstanding misses, and each ask then waits for a free
// slot. Only timing: no value changes.
struct ChunkPrefetch {
  const double* M;
  std::size_t rows;
  const int* columns;  // M's columns asked for, then `width` columns of Y
  int copies;
  const double* Y;
  int width;
  std::size_t first;  // the next chunk's first row
  int count;          // and its rows
  int column = -1;    // the column being asked for, 0 .. copies + width - 1
  // The address of its next line to ask for, and the end of its last line:
  // each line asked for holds some of the column's rows.
  std::uintptr_t line = 0;
  std::uintptr_t end = 0;
  int perAsk = 0;  // lines asked for by each call of some()

  static constexpr std::uintptr_t kLine = 64;

  // Spreads the lines over `asks` calls of some().
  void spread(int asks) {
    const int lines = (copies + width) * ((count + 7) / 8 + 1);
    perAsk = asks > 0 ? (lines + asks - 1) / asks : lines;
  }
  // Asks for the next perAsk lines, or for up to `lines` more.
  void some() { some(perAsk); }
  void some(int lines) {
    for (; lines > 0; --lines) {
      if (line == end) {
        if (column + 1 >= copies + width) return;
        ++column;
        const double* start = column < copies
                                  ? M + static_cast<std::size_t>(columns[column]) * rows + first
                                  : Y + static_cast<std::size_t>(column - copies) * rows + first;
        const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(start);
        const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(start + count);
        line = from - from % kLine;
        end = to + (kLine - to % kLine) % kLine;
      }
      __builtin_prefetch(reinterpret_cast<const void*>(line));
      line += kLine;
    }
  }
  void rest() { some(1 << 30); }
};

// Whether V moves a square of kLanes columns by kLanes rows into rows,
// V::transpose(column, columnStride, out, outStride): out[r*outStride + c] =
// column[c*columnStride + r] for r, c < kLanes, with loads, shuffles and
// stores that change no bit.
template <class V, class = void>
struct Transposes {
  static constexpr bool value = false;
};
template <class V>
struct Transposes<V, decltype(V::transpose(nullptr, 0, nullptr, 0))> {
  static constexpr bool value = true;
};

// out[r*outStride + c] = first[c*columnStride + r] for c < columns and
// r < rows: columns of M or Y into rows of the block.
template <class V>
MARL_KERNEL_TARGET inline void copyRows(const double* first, std::size_t columnStride, int columns,
                                        int rows, double* out, int outStride) {
  int c = 0;
  if constexpr (Transposes<V>::value) {
    constexpr int kSquare = V::kLanes;
    for (; c + kSquare <= columns; c += kSquare) {
      const double* column = first + static_cast<std::size_t>(c) * columnStride;
      int r = 0;
      for (; r + kSquare <= rows; r += kSquare) {
        V::transpose(column + r, columnStride, out + r * outStride + c, outStride);
      }
      for (; r < rows; ++r) {
        for (int cc = 0; cc < kSquare; ++cc) {
          out[r * outStride + c + cc] = column[static_cast<std::size_t>(cc) * columnStride + r];
        }
      }
    }
  }
  for (; c < columns; ++c) {
    const double* column = first + static_cast<std::size_t>(c) * columnStride;
    for (int r = 0; r < rows; ++r) out[r * outStride + c] = column[r];
  }
}

// Sums s[kk][v*kLanes + l], for the block's columns j + v*kLanes + l
// (v < NJ, l < kLanes) and kk = 0 .. KP-1, over the rows of one copied chunk,
// continuing from the partial sums at `sums` (row kk of them at
// sums + kk*sumStride): each adds block(r, j) * across(r, kk), r in order.
// For A, across is column k0 + kk of the block itself; for b, column n + kk
// of Y's copied rows; across's rows lie kAcross doubles apart.
template <class V, int NJ, int KP, int kAcross>
MARL_KERNEL_TARGET inline void tile(const double* block, const double* across, int rows,
                                    double* sums, int sumStride) {
  typename V::type acc[KP][NJ];
  for (int kk = 0; kk < KP; ++kk) {
    for (int v = 0; v < NJ; ++v) acc[kk][v] = V::load(sums + kk * sumStride + v * V::kLanes);
  }
#pragma GCC unroll 2
  for (int r = 0; r < rows; ++r) {
    const double* row = block + r * kRowDoubles<V>;
    typename V::type mk[KP];
    for (int kk = 0; kk < KP; ++kk) mk[kk] = V::broadcast(across + r * kAcross + kk);
#pragma GCC unroll 8
    for (int v = 0; v < NJ; ++v) {
      typename V::type mj = V::load(row + v * V::kLanes);
      // Kept in a register for all KP products; GCC would otherwise fold the
      // load into each multiply and load it KP times.
      __asm__("" : MARL_VECTOR_REGISTER(mj));
      // M(i, j)*M(i, k), or M(i, j)*y(i), as the literal loops multiply them.
      for (int kk = 0; kk < KP; ++kk) acc[kk][v] = V::add(acc[kk][v], V::mul(mj, mk[kk]));
    }
  }
  for (int kk = 0; kk < KP; ++kk) {
    for (int v = 0; v < NJ; ++v) V::store(sums + kk * sumStride + v * V::kLanes, acc[kk][v]);
  }
}

// The last `vectors` (fewer than NJ) of a row in one narrower tile, whose
// accumulators keep more adds in flight than one vector at a time would.
template <class V, int NJ, int KP, int kAcross>
MARL_KERNEL_TARGET inline void restOfRow(int vectors, const double* block, const double* across,
                                         int rows, double* sums, int sumStride) {
  if constexpr (NJ > 1) {
    if (vectors == NJ - 1) {
      tile<V, NJ - 1, KP, kAcross>(block, across, rows, sums, sumStride);
      return;
    }
    restOfRow<V, NJ - 1, KP, kAcross>(vectors, block, across, rows, sums, sumStride);
  }
}

// The sums of the block's columns j = j0 .. j1-1 (and on up to a whole
// vector) for KP columns of `across`, the first of them at `sums`.
template <class V, int NJ, int KP, int kAcross>
MARL_KERNEL_TARGET inline void sumsFrom(int j0, int j1, const double* block, const double* across,
                                        int rows, double* sums, int sumStride) {
  constexpr int kTileWidth = NJ * V::kLanes;
  int j = j0;
  int vectors = (j1 - j0 + V::kLanes - 1) / V::kLanes;
  for (; vectors >= NJ; vectors -= NJ, j += kTileWidth) {
    tile<V, NJ, KP, kAcross>(block + j, across, rows, sums + (j - j0), sumStride);
  }
  restOfRow<V, NJ, KP, kAcross>(vectors, block + j, across, rows, sums + (j - j0), sumStride);
}

// The last `columns` (fewer than KP) columns of b's group, as sumsFrom with
// fewer columns.
template <class V, int NJ, int KP>
MARL_KERNEL_TARGET inline void restOfColumns(int columns, const double* block, const double* across,
                                             int rows, double* sums) {
  if constexpr (KP > 1) {
    if (columns == KP - 1) {
      sumsFrom<V, NJ, KP - 1, kGroupColumns>(0, kDim, block, across, rows, sums, kRowDoubles<V>);
      return;
    }
    restOfColumns<V, NJ, KP - 1>(columns, block, across, rows, sums);
  }
}

// The sums of one piece of A (NormalPiece) wait between chunks in a stretch of
// their own, one row of kPieceRow<V> per column k of the piece, j - j0 along
// it: a tile that reaches past the piece's last j, up to a whole vector, adds
// into sums of its own that are never read, not into the next piece's.
template <class V>
constexpr int kPieceRow = (kNormalPieceRows + V::kLanes - 1 + 7) / 8 * 8;
template <class V>
constexpr int kPieceSums = kNormalColumnStep* kPieceRow<V>;

// One share of the normal equations (see NormalShare): A's columns k0 .. k1-1
// in tiles of NJ vectors of sums for KP columns k at a time, and Y's columns
// n0 .. n1-1, kGroupColumns per pass over M, their b in the same tiles and
// their c one column per lane. A is formed in the first pass.
template <class V, int NJ, int KP>
MARL_KERNEL_TARGET inline void formNormalOf(const NormalJob& job, const NormalShare& share) {
  static_assert(kNormalColumnStep % KP == 0, "the shares' columns fill whole groups");
  static_assert(kPieceRow<V> >= kNormalPieceRows + V::kLanes - 1, "room for a piece's last vector");
  static_assert(kRowDoubles<V> >= kDim + 1 && kRowDoubles<V> % 8 == 0, "room for the padding");
  static_assert(kGroupColumns % V::kLanes == 0, "whole vectors of c");
  constexpr int kRow = kRowDoubles<V>;
  double sumAStorage[kNormalPieces * kPieceSums<V> + 8];
  double sumBStorage[kGroupColumns * kRow + 8];
  double blockStorage[kChunkRows * kRow + 8];
  double yStorage[kChunkRows * kGroupColumns + 8];
  double cStorage[kGroupColumns + 8];
  double* sumA = firstCacheLine(sumAStorage);
  double* sumB = firstCacheLine(sumBStorage);
  double* block = firstCacheLine(blockStorage);
  double* ys = firstCacheLine(yStorage);
  double* sumC = firstCacheLine(cStorage);
  for (int i = 0; i < kChunkRows * kRow; ++i) block[i] = 0.0;
  const std::size_t rows = job.rows;
  bool withA = job.A != nullptr && share.a0 < share.a1;
  // The columns of M that the share's sums read, each copied into the block:
  // all of them for b, and for A alone those of its pieces. The others keep
  // whatever they held (zero, or rows of M), which only lanes that are never
  // read multiply.
  int copied[kDim];
  int copies = 0;
  {
    bool wanted[kDim] = {};
    for (int p = share.a0; withA && p < share.a1; ++p) {
      const NormalPiece piece = normalPiece(p);
      for (int k = piece.k0; k < piece.k1; ++k) wanted[k] = true;
      for (int j = piece.j0; j < piece.j1; ++j) wanted[j] = true;
    }
    for (int j = 0; j < kDim; ++j) {
      if (wanted[j] || share.n0 < share.n1) copied[copies++] = j;
    }
  }
  // The groups of KP columns of A's pieces that have sums to form: the tiles
  // between which the A phase asks for the next rows.
  int asksA = 0;
  for (int p = share.a0; withA && p < share.a1; ++p) {
    const NormalPiece piece = normalPiece(p);
    for (int k0 = piece.k0; k0 < piece.k1; k0 += KP) {
      if (piece.firstJ(k0) < piece.j1) ++asksA;
    }
  }
  static_assert(kNormalPaceRows % kChunkRows == 0, "paced at the start of a chunk");
  std::size_t g0 = share.n0;
  std::size_t passStart = 0;  // rows read in the passes before this one
  while (withA || g0 < share.n1) {
    const int width = g0 < share.n1
                          ? static_cast<int>(share.n1 - g0 < kGroupColumns
                                                 ? share.n1 - g0
                                                 : static_cast<std::size_t>(kGroupColumns))
                          : 0;
    const int paddedWidth = (width + V::kLanes - 1) / V::kLanes * V::kLanes;
    if (withA) {
      for (int i = 0; i < kNormalPieces * kPieceSums<V>; ++i) sumA[i] = 0.0;
    }
    for (int i = 0; i < width * kRow; ++i) sumB[i] = 0.0;
    for (int n = 0; n < paddedWidth; ++n) sumC[n] = 0.0;
    for (int r = 0; r < kChunkRows; ++r) {
      for (int n = width; n < paddedWidth; ++n) ys[r * kGroupColumns + n] = 0.0;
    }
    for (std::size_t i0 = 0; i0 < rows; i0 += kChunkRows) {
      if (share.pace != nullptr && i0 % kNormalPaceRows == 0) {
        share.pace(share.paceWith, passStart + i0);
      }
      const int chunk = rows - i0 < static_cast<std::size_t>(kChunkRows)
                            ? static_cast<int>(rows - i0)
                            : kChunkRows;
      // Runs of consecutive columns, in squares where V has them.
      for (int c = 0; c < copies;) {
        int run = 1;
        while (c + run < copies && copied[c + run] == copied[c] + run) ++run;
        const int j = copied[c];
        copyRows<V>(job.M + static_cast<std::size_t>(j) * rows + i0, rows, run, chunk, block + j,
                    kRow);
        c += run;
      }
      if (width > 0) copyRows<V>(job.Y + g0 * rows + i0, rows, width, chunk, ys, kGroupColumns);
      ChunkPrefetch prefetch{job.M, rows, copied, copies, job.Y + g0 * rows, width, 0, 0};
      if (rows - i0 > static_cast<std::size_t>(kPrefetchChunks * kChunkRows)) {
        prefetch.first = i0 + kPrefetchChunks * kChunkRows;
        prefetch.count = rows - prefetch.first < static_cast<std::size_t>(kChunkRows)
                             ? static_cast<int>(rows - prefetch.first)
                             : kChunkRows;
      } else {
        prefetch.copies = prefetch.width = 0;
      }
      prefetch.spread((withA ? asksA : 0) + (width + KP - 1) / KP);
      if (withA) {
        for (int p = share.a0; p < share.a1; ++p) {
          const NormalPiece piece = normalPiece(p);
          double* sums = sumA + p * kPieceSums<V>;
          for (int k0 = piece.k0; k0 < piece.k1; k0 += KP) {
            const int j0 = piece.firstJ(k0);
            if (j0 < piece.j1) {
              sumsFrom<V, NJ, KP, kRow>(j0, piece.j1, block, block + k0, chunk,
                                        sums + (k0 - piece.k0) * kPieceRow<V> + (j0 - piece.j0),
                                        kPieceRow<V>);
              prefetch.some();
            }
          }
        }
      }
      int n = 0;
      for (; n + KP <= width; n += KP) {
        sumsFrom<V, NJ, KP, kGroupColumns>(0, kDim, block, ys + n, chunk, sumB + n * kRow, kRow);
        prefetch.some();
      }
      restOfColumns<V, NJ, KP>(width - n, block, ys + n, chunk, sumB + n * kRow);
      prefetch.rest();
      // c: y(i)*y(i), one column of the group per lane, kSquareVectors
      // vectors of columns at a time so that their adds overlap.
      for (int v0 = 0; v0 < paddedWidth; v0 += kSquareVectors * V::kLanes) {
        const int vectors = (paddedWidth - v0) / V::kLanes < kSquareVectors
                                ? (paddedWidth - v0) / V::kLanes
                                : kSquareVectors;
        typename V::type acc[kSquareVectors];
        for (int v = 0; v < vectors; ++v) acc[v] = V::load(sumC + v0 + v * V::kLanes);
        for (int r = 0; r < chunk; ++r) {
          for (int v = 0; v < vectors; ++v) {
            const typename V::type y = V::load(ys + r * kGroupColumns + v0 + v * V::kLanes);
            acc[v] = V::add(acc[v], V::mul(y, y));
          }
        }
        for (int v = 0; v < vectors; ++v) V::store(sumC + v0 + v * V::kLanes, acc[v]);
      }
    }
    if (withA) {
      for (int p = share.a0; p < share.a1; ++p) {
        const NormalPiece piece = normalPiece(p);
        const double* sums = sumA + p * kPieceSums<V>;
        for (int k = piece.k0; k < piece.k1; ++k) {
          for (int j = piece.firstJ(k); j < piece.j1; ++j) {
            const double sum = sums[(k - piece.k0) * kPieceRow<V> + (j - piece.j0)];
            job.A[k * kDim + j] = sum;
            job.A[j * kDim + k] = sum;
          }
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
    passStart += rows;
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
