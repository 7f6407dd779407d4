// The vector kernels for AVX2: four outputs per 256-bit register.
//
// Only these functions are compiled for AVX2, through their own target
// attribute; the rest of the library stays on the baseline instruction set and
// calls them only once the CPU and the OS are known to support AVX (see
// kernel_paths.cpp). The attribute names AVX2 alone: it does not enable FMA,
// so the compiler cannot fuse a multiply with its add, and -ffp-contract=off
// forbids that anyway. Every accumulator lives in a register: under the
// 64-bit Windows ABI GCC does not realign the stack for 32-byte values, so a
// spilled accumulator would be both slow and, with an aligned move, a fault.
#include "panels.h"

#if MARL_VECTOR_KERNELS

#include <immintrin.h>

#define MARL_KERNEL_TARGET __attribute__((target("avx2"), always_inline))

namespace marl::detail {
namespace {

struct Avx2Vector {
  static constexpr int kLanes = 4;
  using type = __m256d;
  MARL_KERNEL_TARGET static type zero() { return _mm256_setzero_pd(); }
  MARL_KERNEL_TARGET static type load(const double* p) { return _mm256_loadu_pd(p); }
  MARL_KERNEL_TARGET static type broadcast(const double* p) { return _mm256_broadcast_sd(p); }
  MARL_KERNEL_TARGET static type add(type a, type b) { return _mm256_add_pd(a, b); }
  MARL_KERNEL_TARGET static type mul(type a, type b) { return _mm256_mul_pd(a, b); }
  MARL_KERNEL_TARGET static void store(double* p, type a) { _mm256_storeu_pd(p, a); }
};

}  // namespace
}  // namespace marl::detail

#include "kernel_sweeps.h"

#undef MARL_KERNEL_TARGET
#define MARL_ENTRY_TARGET __attribute__((target("avx2")))

namespace marl::detail::avx2 {

// Three panels at a time for one trial point (6 accumulators), two for two
// (8): with 12 accumulators the 16 registers leave none to hold the loaded
// element of A, and GCC then loads it once for each trial point.
constexpr int kGroupOne = 3;
constexpr int kGroupTwo = 2;

MARL_ENTRY_TARGET void product(const double* panels, const double* v, double* out, bool backwards) {
  productOf<Avx2Vector, kGroupOne>(panels, v, out, backwards);
}

MARL_ENTRY_TARGET double objective(const double* panels, const double* b, double c,
                                   const double* x, const double* d, double t, bool backwards) {
  return objectiveOf<Avx2Vector, kGroupOne>(panels, b, c, x, d, t, backwards);
}

MARL_ENTRY_TARGET void objectivePair(const double* panels, const double* b, double c,
                                     const double* x, const double* d, double t1, double t2,
                                     double* f1, double* f2, bool backwards) {
  objectivePairOf<Avx2Vector, kGroupTwo>(panels, b, c, x, d, t1, t2, f1, f2, backwards);
}

}  // namespace marl::detail::avx2

#endif
