// The x86 vector types that the kernel bodies (kernel_sweeps.h for the
// model, normal_sweeps.h for A = M'M) are written over, and the AVX
// arrangement of the panels, each with the
// function attribute of its instruction set: SSE2 needs none on x86-64, AVX2
// names AVX2 alone and AVX-512 AVX512F alone, neither of which enables FMA.
// A product is a multiply, rounded, and a sum an add: never a fused
// multiply-add.
//
// Every type supplies kLanes, type, zero(), load(p), broadcast(p), add(a, b),
// sub(a, b), mul(a, b), div(a, b) and store(p, a); loads and stores take
// unaligned addresses. The same types serve the QR fit's sweeps
// (qr_sweeps.h).
#ifndef MARL_SOLVER_X86_VECTORS_H
#define MARL_SOLVER_X86_VECTORS_H

#include "kernels/panels.h"

#if MARL_X86_KERNELS

#include <immintrin.h>

namespace marl::detail {
namespace {

#define MARL_SSE2_INLINE __attribute__((always_inline))
#define MARL_AVX2_INLINE __attribute__((target("avx2"), always_inline))
#define MARL_AVX512_INLINE __attribute__((target("avx512f"), always_inline))

struct Sse2Vector {
  static constexpr int kLanes = 2;
  using type = __m128d;
  MARL_SSE2_INLINE static type zero() { return _mm_setzero_pd(); }
  MARL_SSE2_INLINE static type load(const double* p) { return _mm_loadu_pd(p); }
  MARL_SSE2_INLINE static type broadcast(const double* p) { return _mm_load1_pd(p); }
  MARL_SSE2_INLINE static type add(type a, type b) { return _mm_add_pd(a, b); }
  MARL_SSE2_INLINE static type sub(type a, type b) { return _mm_sub_pd(a, b); }
  MARL_SSE2_INLINE static type mul(type a, type b) { return _mm_mul_pd(a, b); }
  MARL_SSE2_INLINE static type div(type a, type b) { return _mm_div_pd(a, b); }
  MARL_SSE2_INLINE static void store(double* p, type a) { _mm_storeu_pd(p, a); }
};

struct Avx2Vector {
  static constexpr int kLanes = 4;
  using type = __m256d;
  MARL_AVX2_INLINE static type zero() { return _mm256_setzero_pd(); }
  MARL_AVX2_INLINE static type load(const double* p) { return _mm256_loadu_pd(p); }
  MARL_AVX2_INLINE static type broadcast(const double* p) { return _mm256_broadcast_sd(p); }
  MARL_AVX2_INLINE static type add(type a, type b) { return _mm256_add_pd(a, b); }
  MARL_AVX2_INLINE static type sub(type a, type b) { return _mm256_sub_pd(a, b); }
  MARL_AVX2_INLINE static type mul(type a, type b) { return _mm256_mul_pd(a, b); }
  MARL_AVX2_INLINE static type div(type a, type b) { return _mm256_div_pd(a, b); }
  MARL_AVX2_INLINE static void store(double* p, type a) { _mm256_storeu_pd(p, a); }
};

// Eight lanes: one whole panel row (one cache line) per register.
struct Avx512Vector {
  static constexpr int kLanes = 8;
  using type = __m512d;
  MARL_AVX512_INLINE static type zero() { return _mm512_setzero_pd(); }
  MARL_AVX512_INLINE static type load(const double* p) { return _mm512_loadu_pd(p); }
  MARL_AVX512_INLINE static type broadcast(const double* p) { return _mm512_set1_pd(*p); }
  MARL_AVX512_INLINE static type add(type a, type b) { return _mm512_add_pd(a, b); }
  MARL_AVX512_INLINE static type mul(type a, type b) { return _mm512_mul_pd(a, b); }
  MARL_AVX512_INLINE static void store(double* p, type a) { _mm512_storeu_pd(p, a); }
};

// arrangeWholePanels (panels.h), the same doubles, for the AVX2 and AVX-512
// paths: blocks of 4 columns by 4 rows are loaded as four column pieces and
// transposed into four panel row pieces, so a block costs four loads, eight
// shuffles and four stores instead of sixteen of each; the rows past the last
// block are copied one by one. Only whole doubles move, nothing is computed,
// so every bit (NaN payloads included) is kept.
__attribute__((target("avx2"))) inline void arrangeWholePanelsAvx2(const double* A,
                                                                   double* panels) {
  constexpr int kFullPanels = kDim / kPanelWidth;
  constexpr int kBlockRows = kDim / 4 * 4;
  for (int p = 0; p < kFullPanels; ++p) {
    const double* columns = A + p * kPanelWidth * kDim;
    double* panel = panels + p * kPanelSize;
    for (int l = 0; l < kPanelWidth; l += 4) {
      const double* c0 = columns + l * kDim;
      for (int k = 0; k < kBlockRows; k += 4) {
        const __m256d r0 = _mm256_loadu_pd(c0 + k);
        const __m256d r1 = _mm256_loadu_pd(c0 + kDim + k);
        const __m256d r2 = _mm256_loadu_pd(c0 + 2 * kDim + k);
        const __m256d r3 = _mm256_loadu_pd(c0 + 3 * kDim + k);
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
        const __m256d t1 = _mm256_unpackhi_pd(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
        const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
        double* row = panel + k * kPanelWidth + l;
        _mm256_storeu_pd(row, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(row + kPanelWidth, _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(row + 2 * kPanelWidth, _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(row + 3 * kPanelWidth, _mm256_permute2f128_pd(t1, t3, 0x31));
      }
      for (int k = kBlockRows; k < kDim; ++k) {
        for (int m = 0; m < 4; ++m) panel[k * kPanelWidth + l + m] = c0[m * kDim + k];
      }
    }
  }
}

#undef MARL_SSE2_INLINE
#undef MARL_AVX2_INLINE
#undef MARL_AVX512_INLINE

}  // namespace
}  // namespace marl::detail

#endif

#endif
