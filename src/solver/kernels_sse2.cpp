// The vector kernels for the x86 baseline, SSE2: two outputs per 128-bit
// register. Every x86-64 CPU has SSE2, so these need no target attribute.
#include "panels.h"

#if MARL_X86_KERNELS

#include <emmintrin.h>

#define MARL_KERNEL_TARGET __attribute__((always_inline))

namespace marl::detail {
namespace {

struct Sse2Vector {
  static constexpr int kLanes = 2;
  using type = __m128d;
  MARL_KERNEL_TARGET static type zero() { return _mm_setzero_pd(); }
  MARL_KERNEL_TARGET static type load(const double* p) { return _mm_loadu_pd(p); }
  MARL_KERNEL_TARGET static type broadcast(const double* p) { return _mm_load1_pd(p); }
  MARL_KERNEL_TARGET static type add(type a, type b) { return _mm_add_pd(a, b); }
  MARL_KERNEL_TARGET static type mul(type a, type b) { return _mm_mul_pd(a, b); }
  MARL_KERNEL_TARGET static void store(double* p, type a) { _mm_storeu_pd(p, a); }
};

}  // namespace
}  // namespace marl::detail

#include "kernel_sweeps.h"

namespace marl::detail::sse2 {

// Three panels at a time for one trial point (12 accumulators), one panel at a
// time for two (8), within the 16 registers.
using One = Groups<3, 3, 3>;
using Two = Groups<1, 1, 1, 1, 1, 1, 1, 1, 1>;

void product(const double* panels, const double* v, double* out, bool backwards) {
  productOf<Sse2Vector>(panels, v, out, backwards, One{});
}

double objective(const double* panels, double c, const double* x, const double* d, double t,
                 bool backwards) {
  return objectiveOf<Sse2Vector>(panels, c, x, d, t, backwards, One{});
}

void objectivePair(const double* panels, double c, const double* x, const double* d, double t1,
                   double t2, double* f1, double* f2, bool backwards) {
  objectivePairOf<Sse2Vector>(panels, c, x, d, t1, t2, f1, f2, backwards, Two{});
}

}  // namespace marl::detail::sse2

#endif
