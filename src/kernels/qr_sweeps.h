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

// The next kept column from j on below last, or last.
inline int nextKept(const QrFactorView& f, int j, int last) {
  while (j < last && f.pivotRow[j] < 0) ++j;
  return j;
}

// c = H(j) c for one group and every kept reflector j in first .. last-1 in
// increasing order (Q'c for 0 .. kDim), t = the
// sum of v(i) * c(p + i) from +0.0, u = tau * t, c(p + i) = c(p + i) - u *
// v(i). The sweep that updates the rows for reflector j also forms the sum
// of the next kept reflector (whose pivot row is p + 1) from the updated
// rows, in the same increasing order: one pass over the group per reflector.
template <class V>
MARL_KERNEL_TARGET inline void applyQTransposeOf(const QrFactorView& f, double* c, int first,
                                                int last) {
  using T = typename V::type;
  constexpr std::size_t kR = kQrRowVectors<V>;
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
        t[r] = V::add(t[r], V::mul(vi, V::load(c + i * kQrGroup + r * V::kLanes)));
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
      double* at = c + p * kQrGroup + r * V::kLanes;
      V::store(at, V::sub(V::load(at), V::mul(u[r], V::broadcast(v + p))));
    }
    if (next == last) {
      for (std::size_t i = p + 1; i < rows; ++i) {
        const T vi = V::broadcast(v + i);
        for (std::size_t r = 0; r < kR; ++r) {
          double* at = c + i * kQrGroup + r * V::kLanes;
          V::store(at, V::sub(V::load(at), V::mul(u[r], vi)));
        }
      }
      return;
    }
    const double* w = f.F + static_cast<std::size_t>(next) * rows;
    for (std::size_t r = 0; r < kR; ++r) t[r] = V::zero();
    for (std::size_t i = p + 1; i < rows; ++i) {
      const T vi = V::broadcast(v + i);
      const T wi = V::broadcast(w + i);
      for (std::size_t r = 0; r < kR; ++r) {
        double* at = c + i * kQrGroup + r * V::kLanes;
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

// Rows of the residual formed together: their sums are independent, eight
// accumulators in all (four rows of two registers, two of four), which hide
// the latency of the add and stay in registers.
template <class V>
constexpr std::size_t kResidualRows = 8 / kQrRowVectors<V>;

// Row i of r: y(i) * yScale - s(i), lane by lane.
template <class V>
MARL_KERNEL_TARGET inline void finishResidual(const double* const* y, const double* yScale,
                                              std::size_t i, const typename V::type* s, double* r) {
  double given[kQrGroup];
  for (std::size_t q = 0; q < kQrGroup; ++q) given[q] = y[q][i] * yScale[q];
  for (std::size_t v = 0; v < kQrRowVectors<V>; ++v) {
    V::store(r + i * kQrGroup + v * V::kLanes, V::sub(V::load(given + v * V::kLanes), s[v]));
  }
}

// r = y' - M' x' for one group in the scaled units (qr_kernels.h): for each
// row i, s(i) = the sum over the kept j in increasing order from +0.0 of
// (M(i, j) * scale[j]) * x'(j), and r(i) = y(i) * yScale - s(i), lane by lane.
// kResidualRows rows at a time, their accumulators in registers.
template <class V>
MARL_KERNEL_TARGET inline void residualOf(const QrFactorView& f, const double* M,
                                          const double* const* y, const double* yScale,
                                          const double* x, double* r) {
  using T = typename V::type;
  constexpr std::size_t kR = kQrRowVectors<V>;
  const std::size_t rows = f.rows;
  const double* scale = f.scale;
  constexpr std::size_t kB = kResidualRows<V>;
  std::size_t i = 0;
  for (; i + kB <= rows; i += kB) {
    T s[kB][kR];
    for (std::size_t b = 0; b < kB; ++b) {
      for (std::size_t v = 0; v < kR; ++v) s[b][v] = V::zero();
    }
    for (int j = 0; j < kDim; ++j) {
      if (f.pivotRow[j] < 0) continue;
      const double* column = M + static_cast<std::size_t>(j) * rows + i;
      const double* xj = x + static_cast<std::size_t>(j) * kQrGroup;
      T xv[kR];
      for (std::size_t v = 0; v < kR; ++v) xv[v] = V::load(xj + v * V::kLanes);
      for (std::size_t b = 0; b < kB; ++b) {
        const double scaled = column[b] * scale[j];
        const T m = V::broadcast(&scaled);
        for (std::size_t v = 0; v < kR; ++v) s[b][v] = V::add(s[b][v], V::mul(m, xv[v]));
      }
    }
    for (std::size_t b = 0; b < kB; ++b) finishResidual<V>(y, yScale, i + b, s[b], r);
  }
  for (; i < rows; ++i) {
    T s[kR];
    for (std::size_t v = 0; v < kR; ++v) s[v] = V::zero();
    for (int j = 0; j < kDim; ++j) {
      if (f.pivotRow[j] < 0) continue;
      const double scaled = M[static_cast<std::size_t>(j) * rows + i] * scale[j];
      const T m = V::broadcast(&scaled);
      const double* xj = x + static_cast<std::size_t>(j) * kQrGroup;
      for (std::size_t v = 0; v < kR; ++v)
        s[v] = V::add(s[v], V::mul(m, V::load(xj + v * V::kLanes)));
    }
    finishResidual<V>(y, yScale, i, s, r);
  }
}

// The QR part of a path's row, over V.
template <class V>
struct QrSweeps {
  MARL_ENTRY_TARGET static void applyQTranspose(const QrFactorView& f, double* c, int first,
                                                int last) {
    applyQTransposeOf<V>(f, c, first, last);
  }
  MARL_ENTRY_TARGET static void backSubstitute(const QrFactorView& f, const double* c, double* x) {
    backSubstituteOf<V>(f, c, x);
  }
  MARL_ENTRY_TARGET static void residual(const QrFactorView& f, const double* M,
                                         const double* const* y, const double* yScale,
                                         const double* x, double* r) {
    residualOf<V>(f, M, y, yScale, x, r);
  }
  static constexpr QrKernels kernels() { return {applyQTranspose, backSubstitute, residual}; }
};

}  // namespace
}  // namespace marl::detail
