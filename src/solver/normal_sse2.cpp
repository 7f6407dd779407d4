// A = M'M for the x86 baseline, SSE2: two sums per 128-bit register.
#include "normal_equations.h"

#if MARL_X86_KERNELS

#include <emmintrin.h>

#define MARL_KERNEL_TARGET __attribute__((always_inline))

namespace marl::detail {
namespace {

struct Sse2Vector {
  static constexpr int kLanes = 2;
  using type = __m128d;
  MARL_KERNEL_TARGET static type load(const double* p) { return _mm_loadu_pd(p); }
  MARL_KERNEL_TARGET static type broadcast(const double* p) { return _mm_load1_pd(p); }
  MARL_KERNEL_TARGET static type add(type a, type b) { return _mm_add_pd(a, b); }
  MARL_KERNEL_TARGET static type mul(type a, type b) { return _mm_mul_pd(a, b); }
  MARL_KERNEL_TARGET static void store(double* p, type a) { _mm_storeu_pd(p, a); }
};

}  // namespace
}  // namespace marl::detail

#include "normal_sweeps.h"

namespace marl::detail::sse2 {

// Four registers of sums for each of two columns k: eight accumulators, two
// broadcasts and a loaded piece in 16 registers. (Three by three, the AVX2
// choice, measures a little slower with two lanes.)
void formMatrix(const double* M, std::size_t rows, double* A) {
  formMatrixOf<Sse2Vector, 4, 2>(M, rows, A);
}

}  // namespace marl::detail::sse2

#endif
