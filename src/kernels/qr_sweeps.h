// The body of the QR fit's vector kernels, written once over a vector type
// and compiled once per instruction set: kernels_sse2.cpp, kernels_avx2.cpp
// and kernels_neon.cpp define MARL_KERNEL_TARGET (the attribute of the
// inlined bodies, which selects the instruction set, never one that allows
// fused multiply-add), MARL_ENTRY_TARGET (the attribute of the functions a
// table points to) and a vector type V, then include this file beside
// kernel_sweeps.h. Everything here has internal linkage.
//
// A group holds kQrGroup columns of Y side by side, row by row: element q of
// row i is c[i * kQrGroup + q]. Lane q of every vector belongs to column q
// alone and takes the operations the literal path (kernels_literal.cpp) gives
// that column, in its order, each product rounded before its sum or difference:
// the bits are the same.
//
// V is the path's one vector type (x86_vectors.h, kernels_neon.cpp): kLanes,
// type, zero(), load(p), store(p, a), broadcast(p) (the double at p in every
// lane), add(a, b), sub(a, b), mul(a, b) and div(a, b).
#if !defined(MARL_KERNEL_TARGET) || !defined(MARL_ENTRY_TARGET)
#error "define MARL_KERNEL_TARGET, MARL_ENTRY_TARGET and the vector type before qr_sweeps.h"
#endif

#include <cstddef>

#include "kernels/qr_kernels.h"

namespace marl::detail {
namespace {

template <class V>
constexpr std::size_t kQrRowVectors = kQrGroup / V::kLanes;

constexpr std::size_t kQrColumns = static_cast<std::size_t>(kDim);

// The next kept column from j on below last, or last.
inline int nextKept(const QrFactorView& f, int j, int last) {
  while (j < last && f.pivotRow[j] < 0) ++j;
  return j;
}

// c = H(j) c for kCols columns of rows kStride doubles apart (a group, a
// pair, or either group of a pair) and every kept reflector j in first ..
// last-1 in increasing order (Q'c for 0 .. kDim), t = the
// sum of v(i) * c(p + i) from +0.0, u = tau * t, c(p + i) = c(p + i) - u *
// v(i). The sweep that updates the rows for reflector j also forms the sum
// of the next kept reflector (whose pivot row is p + 1) from the updated
// rows, in the same increasing order: one pass over the group per reflector.
template <class V, std::size_t kStride = kQrGroup, std::size_t kCols = kQrGroup>
MARL_KERNEL_TARGET inline void applyQTransposeOf(const QrFactorView& f, double* c, int first,
                                                 int last) {
  using T = typename V::type;
  constexpr std::size_t kR = kCols / V::kLanes;
  const std::size_t rows = f.rows;
  int j = nextKept(f, first, last);
  if (j == last) return;
  T t[kR];
  {
    const std::size_t p = static_cast<std::size_t>(f.pivotRow[j]);
    const double* v = f.F + static_cast<std::size_t>(j) * rows;
    for (std::size_t r = 0; r < kR; ++r) t[r] = V::zero();
    for (std::size_t i = p; i < rows; ++i) {
      const T vi = V::broadcast(v + i);
      for (std::size_t r = 0; r < kR; ++r) {
        t[r] = V::add(t[r], V::mul(vi, V::load(c + i * kStride + r * V::kLanes)));
      }
    }
  }
  while (j < last) {
    const std::size_t p = static_cast<std::size_t>(f.pivotRow[j]);
    const double* v = f.F + static_cast<std::size_t>(j) * rows;
    T u[kR];
    const T tau = V::broadcast(f.tau + j);
    for (std::size_t r = 0; r < kR; ++r) u[r] = V::mul(tau, t[r]);
    const int next = nextKept(f, j + 1, last);
    // Row p: the update alone (the next reflector starts one row below).
    for (std::size_t r = 0; r < kR; ++r) {
      double* at = c + p * kStride + r * V::kLanes;
      V::store(at, V::sub(V::load(at), V::mul(u[r], V::broadcast(v + p))));
    }
    if (next == last) {
      for (std::size_t i = p + 1; i < rows; ++i) {
        const T vi = V::broadcast(v + i);
        for (std::size_t r = 0; r < kR; ++r) {
          double* at = c + i * kStride + r * V::kLanes;
          V::store(at, V::sub(V::load(at), V::mul(u[r], vi)));
        }
      }
      return;
    }
    const double* w = f.F + static_cast<std::size_t>(next) * rows;
    for (std::size_t r = 0; r < kR; ++r) t[r] = V::zero();
    // Two rows an iteration, the first's terms added before the second's:
    // half the loop's own instructions per row, the same order.
    std::size_t i = p + 1;
    for (; i + 2 <= rows; i += 2) {
      for (std::size_t d = 0; d < 2; ++d) {
        const T vi = V::broadcast(v + i + d);
        const T wi = V::broadcast(w + i + d);
        for (std::size_t r = 0; r < kR; ++r) {
          double* at = c + (i + d) * kStride + r * V::kLanes;
          const T updated = V::sub(V::load(at), V::mul(u[r], vi));
          V::store(at, updated);
          t[r] = V::add(t[r], V::mul(wi, updated));
        }
      }
    }
    for (; i < rows; ++i) {
      const T vi = V::broadcast(v + i);
      const T wi = V::broadcast(w + i);
      for (std::size_t r = 0; r < kR; ++r) {
        double* at = c + i * kStride + r * V::kLanes;
        const T updated = V::sub(V::load(at), V::mul(u[r], vi));
        V::store(at, updated);
        t[r] = V::add(t[r], V::mul(wi, updated));
      }
    }
    j = next;
  }
}

// x = R^-1 c for one group (x is kDim rows of kQrGroup): the kept columns
// from the last to the first, x(j) = (c(p_j) - the sum of R(p_j, k) x(k)
// over the kept k > j in increasing k, from +0.0) / R(p_j, j); 0 for the
// dropped ones.
template <class V>
MARL_KERNEL_TARGET inline void backSubstituteOf(const QrFactorView& f, const double* c, double* x) {
  using T = typename V::type;
  constexpr std::size_t kR = kQrRowVectors<V>;
  for (int j = kDim - 1; j >= 0; --j) {
    double* xj = x + static_cast<std::size_t>(j) * kQrGroup;
    const std::ptrdiff_t p = f.pivotRow[j];
    if (p < 0) {
      for (std::size_t r = 0; r < kR; ++r) V::store(xj + r * V::kLanes, V::zero());
      continue;
    }
    const std::size_t row = static_cast<std::size_t>(p);
    T s[kR];
    for (std::size_t r = 0; r < kR; ++r) s[r] = V::zero();
    for (int k = j + 1; k < kDim; ++k) {
      if (f.pivotRow[k] < 0) continue;
      const T rk = V::broadcast(f.F + static_cast<std::size_t>(k) * f.rows + row);
      const double* xk = x + static_cast<std::size_t>(k) * kQrGroup;
      for (std::size_t r = 0; r < kR; ++r) {
        s[r] = V::add(s[r], V::mul(rk, V::load(xk + r * V::kLanes)));
      }
    }
    const T d = V::broadcast(f.diag + j);
    for (std::size_t r = 0; r < kR; ++r) {
      const T cp = V::load(c + row * kQrGroup + r * V::kLanes);
      V::store(xj + r * V::kLanes, V::div(V::sub(cp, s[r]), d));
    }
  }
}

// Rows of the residual formed together: a block whose sums (kQrGroup lanes a
// row) stay in the L1 cache while every kept column of M adds its terms to
// them, reading kResidualRows consecutive doubles of each column, so M is
// read in long runs of its own order.
constexpr std::size_t kResidualRows = 128;

// From this many rows on (M then exceeds the L2 cache several times over),
// the residual asks for the next block's rows of each column of a run while
// it sums the present block: a block reads every kept column at once, more
// streams than the hardware prefetchers follow, so without the hint the loads
// wait on L3 or memory. A prefetch reads nothing into any sum.
constexpr std::size_t kResidualPrefetchRows = 4096;

// Doubles per cache line, the step of the prefetches.
constexpr std::size_t kLineDoubles = 8;

// Kept columns whose terms a row's sums take in one visit, held in registers
// from the first term of the run to its last: one load and one store of the
// sums per run instead of per column.
constexpr int kResidualRun = 4;

// s(i) = s(i) + (M(i, j) * scale[j]) * x'(j) for the kRun kept columns of
// the run in increasing order and every row b of the block, lane by lane, for
// kCols columns of Y (a group or a pair); s starts at +0.0 when first.
// scaled holds the run's columns of M times their scale, kResidualRows
// doubles each, and xs[c] the run's x'(j), kCols lanes.
template <class V, std::size_t kCols, int kRun>
MARL_KERNEL_TARGET inline void addResidualRun(const double (*scaled)[kResidualRows],
                                              const double* const* xs, std::size_t n, bool first,
                                              double* s) {
  using T = typename V::type;
  constexpr std::size_t kL = static_cast<std::size_t>(V::kLanes);
  constexpr std::size_t kR = kCols / kL;
  T xv[kRun][kR];
  for (int c = 0; c < kRun; ++c) {
    for (std::size_t v = 0; v < kR; ++v) xv[c][v] = V::load(xs[c] + v * kL);
  }
  for (std::size_t b = 0; b < n; ++b) {
    double* at = s + b * kCols;
    T sum[kR];
    for (std::size_t v = 0; v < kR; ++v) sum[v] = first ? V::zero() : V::load(at + v * kL);
    for (int c = 0; c < kRun; ++c) {
      const T m = V::broadcast(scaled[c] + b);
      for (std::size_t v = 0; v < kR; ++v) sum[v] = V::add(sum[v], V::mul(m, xv[c][v]));
    }
    for (std::size_t v = 0; v < kR; ++v) V::store(at + v * kL, sum[v]);
  }
}

// r = y' - M' x' for kCols columns of Y (a group, or a pair in one pass over
// M) in the scaled units (qr_kernels.h): for each row i, s(i) = the sum over
// the kept j in increasing order from +0.0 of (M(i, j) * scale[j]) * x'(j),
// and r(i) = y(i) * yScale - s(i), lane by lane, row i of r at r + i *
// stride. x[h] holds group h's x', kQrGroup lanes a row. Block by block of
// kResidualRows rows, the sums in s, the kept columns by runs (of
// kResidualRun for a group, half as many for a pair, whose x' takes twice the
// registers; the last ones one at a time), each run's columns scaled a
// vector of rows at a time first (the product by a power of two is the same
// whatever the width), and on long columns the run's rows of the next block
// prefetched.
template <class V, std::size_t kCols>
MARL_KERNEL_TARGET inline void residualOf(const QrFactorView& f, const double* M,
                                          const double* const* y, const double* yScale,
                                          const double* const* x, double* r, std::size_t stride) {
  using T = typename V::type;
  constexpr std::size_t kL = static_cast<std::size_t>(V::kLanes);
  constexpr std::size_t kR = kCols / kL;
  constexpr int kRun = static_cast<int>(kResidualRun * kQrGroup / kCols);
  const std::size_t rows = f.rows;
  int kept[kDim];
  int keptCount = 0;
  for (int j = 0; j < kDim; ++j) {
    if (f.pivotRow[j] >= 0) kept[keptCount++] = j;
  }
  // x'(j) of every column of Y side by side, kCols lanes a row: a group's
  // as it is, a pair's two groups copied together.
  double pairX[kCols == kQrGroup ? 1 : kDim * kCols];
  const double* xs = x[0];
  if constexpr (kCols != kQrGroup) {
    for (std::size_t j = 0; j < kQrColumns; ++j) {
      for (std::size_t q = 0; q < kCols; ++q) {
        pairX[j * kCols + q] = x[q / kQrGroup][j * kQrGroup + q % kQrGroup];
      }
    }
    xs = pairX;
  }
  double s[kResidualRows * kCols];
  double scaled[kResidualRun][kResidualRows];
  for (std::size_t i0 = 0; i0 < rows; i0 += kResidualRows) {
    const std::size_t n = rows - i0 < kResidualRows ? rows - i0 : kResidualRows;
    const std::size_t rest = rows - i0 - n;
    const std::size_t ahead = rows < kResidualPrefetchRows ? 0
                              : rest < kResidualRows       ? rest
                                                           : kResidualRows;
    if (keptCount == 0) {
      for (std::size_t k = 0; k < n * kCols; k += kL) V::store(s + k, V::zero());
    }
    for (int k0 = 0; k0 < keptCount;) {
      const int run = keptCount - k0 >= kRun ? kRun : 1;
      const double* runX[kResidualRun];
      for (int c = 0; c < run; ++c) {
        const int j = kept[k0 + c];
        const double* column = M + static_cast<std::size_t>(j) * rows + i0;
        for (std::size_t b = 0; b < ahead; b += kLineDoubles) __builtin_prefetch(column + n + b);
        const T scale = V::broadcast(f.scale + j);
        std::size_t b = 0;
        for (; b + kL <= n; b += kL) V::store(scaled[c] + b, V::mul(V::load(column + b), scale));
        for (; b < n; ++b) scaled[c][b] = column[b] * f.scale[j];
        runX[c] = xs + static_cast<std::size_t>(j) * kCols;
      }
      if (run == kRun) {
        addResidualRun<V, kCols, kRun>(scaled, runX, n, k0 == 0, s);
      } else {
        addResidualRun<V, kCols, 1>(scaled, runX, n, k0 == 0, s);
      }
      k0 += run;
    }
    for (std::size_t b = 0; b < n; ++b) {
      double given[kCols];
      for (std::size_t q = 0; q < kCols; ++q) given[q] = y[q][i0 + b] * yScale[q];
      for (std::size_t v = 0; v < kR; ++v) {
        V::store(r + (i0 + b) * stride + v * kL,
                 V::sub(V::load(given + v * kL), V::load(s + b * kCols + v * kL)));
      }
    }
  }
}

// The QR part of a path's row, over V.
template <class V>
struct QrSweeps {
  MARL_ENTRY_TARGET static void applyQTranspose(const QrFactorView& f, double* c, int first,
                                                int last) {
    applyQTransposeOf<V>(f, c, first, last);
  }
  // A pair in one sweep where its sums fit the registers with room for the
  // rest (AVX2: four accumulators), else group by group.
  MARL_ENTRY_TARGET static void applyQTransposePair(const QrFactorView& f, double* c, int first,
                                                    int last) {
    if constexpr (kQrPair / V::kLanes <= 4) {
      applyQTransposeOf<V, kQrPair, kQrPair>(f, c, first, last);
    } else {
      applyQTransposeOf<V, kQrPair, kQrGroup>(f, c, first, last);
      applyQTransposeOf<V, kQrPair, kQrGroup>(f, c + kQrGroup, first, last);
    }
  }
  MARL_ENTRY_TARGET static void backSubstitute(const QrFactorView& f, const double* c, double* x) {
    backSubstituteOf<V>(f, c, x);
  }
  MARL_ENTRY_TARGET static void residual(const QrFactorView& f, const double* M,
                                         const double* const* y, const double* yScale,
                                         const double* x, double* r, std::size_t stride) {
    residualOf<V, kQrGroup>(f, M, y, yScale, &x, r, stride);
  }
  // A pair in one pass over M where its sums and a run's x' fit the
  // registers (AVX2: four sums, eight of x'), else group by group.
  MARL_ENTRY_TARGET static void residualPair(const QrFactorView& f, const double* M,
                                             const double* const* y, const double* yScale,
                                             const double* const* x, double* r) {
    if constexpr (kQrPair / V::kLanes <= 4) {
      residualOf<V, kQrPair>(f, M, y, yScale, x, r, kQrPair);
    } else {
      residualOf<V, kQrGroup>(f, M, y, yScale, x, r, kQrPair);
      residualOf<V, kQrGroup>(f, M, y + kQrGroup, yScale + kQrGroup, x + 1, r + kQrGroup, kQrPair);
    }
  }
  static constexpr QrKernels kernels() {
    return {applyQTranspose, applyQTransposePair, backSubstitute, residual, residualPair};
  }
};

}  // namespace
}  // namespace marl::detail
