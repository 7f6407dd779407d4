// One core's multiply+add peak without FMA, which marl_fit_bench and
// marl_qr_bench set their phases' GFLOP/s against.
#ifndef MARL_BENCH_PEAK_H
#define MARL_BENCH_PEAK_H

#if defined(__x86_64__)
#include <immintrin.h>

namespace marl::bench {

// Twelve independent chains of a 4-lane multiply and a 4-lane add each, kept
// in registers: what one core's adders and multipliers give without FMA.
// 12 x 4 x 2 flops per iteration.
__attribute__((target("avx2"), noinline)) inline double peakChains(long iterations) {
  __m256d acc[12];
  for (int i = 0; i < 12; ++i) acc[i] = _mm256_set1_pd(1.0 + i * 1e-3);
  const __m256d f = _mm256_set1_pd(0.999999);
  for (long n = 0; n < iterations; ++n) {
    for (int i = 0; i < 12; ++i) {
      __m256d p = _mm256_mul_pd(acc[i], f);
      __asm__("" : "+x"(p));
      acc[i] = _mm256_add_pd(p, f);
    }
  }
  __m256d s = acc[0];
  for (int i = 1; i < 12; ++i) s = _mm256_add_pd(s, acc[i]);
  double out[4];
  _mm256_storeu_pd(out, s);
  return out[0];
}

}  // namespace marl::bench

#endif

#endif
