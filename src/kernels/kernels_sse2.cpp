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
                       QrSweeps<Sse2Vector>::kernels());

}  // namespace marl::detail

#endif
