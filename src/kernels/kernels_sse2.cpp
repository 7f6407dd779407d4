// The kernel path for the x86 baseline, SSE2: two outputs per 128-bit
// register, for the model and for A = M'M. Every x86-64 CPU has SSE2, so
// these need no target attribute.
#include "kernels/panels.h"

#if MARL_X86_KERNELS

#include <immintrin.h>

#include "kernels/x86_vectors.h"

#define MARL_KERNEL_TARGET __attribute__((always_inline))
#define MARL_ENTRY_TARGET

#include "kernels/kernel_sweeps.h"
#include "kernels/normal_sweeps.h"

namespace marl::detail {
namespace {

// The QR kernels' two columns of a group per 128-bit register.
struct Sse2Lanes {
  static constexpr std::size_t kLanes = 2;
  using type = __m128d;
  MARL_KERNEL_TARGET static type zero() { return _mm_setzero_pd(); }
  MARL_KERNEL_TARGET static type load(const double* p) { return _mm_loadu_pd(p); }
  MARL_KERNEL_TARGET static void store(double* p, type a) { _mm_storeu_pd(p, a); }
  MARL_KERNEL_TARGET static type broadcast(double x) { return _mm_set1_pd(x); }
  MARL_KERNEL_TARGET static type add(type a, type b) { return _mm_add_pd(a, b); }
  MARL_KERNEL_TARGET static type sub(type a, type b) { return _mm_sub_pd(a, b); }
  MARL_KERNEL_TARGET static type mul(type a, type b) { return _mm_mul_pd(a, b); }
  MARL_KERNEL_TARGET static type div(type a, type b) { return _mm_div_pd(a, b); }
};

}  // namespace
}  // namespace marl::detail

#include "kernels/qr_sweeps.h"

namespace marl::detail {
namespace {

// Three panels at a time for one trial point (12 accumulators), one panel at a
// time for two (8), within the 16 registers.
using Model = SweepKernels<Sse2Vector, Groups<3, 3, 3>, Groups<1, 1, 1, 1, 1, 1, 1, 1, 1>>;

// The vector of the normal equations' kernels, with 2 x 2 squares of a
// chunk's columns moved into rows by SSE2 shuffles.
struct Sse2Forming : Sse2Vector {
  MARL_KERNEL_TARGET static void transpose(const double* column, std::size_t columnStride,
                                           double* out, int outStride) {
    const __m128d a = _mm_loadu_pd(column);
    const __m128d b = _mm_loadu_pd(column + columnStride);
    _mm_storeu_pd(out, _mm_unpacklo_pd(a, b));
    _mm_storeu_pd(out + outStride, _mm_unpackhi_pd(a, b));
  }
};

}  // namespace

// A = M'M: four registers of sums for each of two columns k, eight
// accumulators, two broadcasts and a loaded piece in 16 registers. (Three by
// three, the AVX2 choice, measures a little slower with two lanes.) The copy
// of A is arranged one double at a time, and its sweeps alternate direction
// (panels.h).
constexpr KernelTable kSse2Table =
    vectorTable<Model>("sse2", kCpuSse2, arrangeWholePanels, true, formNormalBy<Sse2Forming, 4, 2>,
                       QrSweeps<Sse2Lanes>::kernels());

}  // namespace marl::detail

#endif
