// The kernel path for AVX2: four outputs per 256-bit register, for the model
// and for A = M'M, and the eight columns of a QR group in two registers.
//
// Only these functions are compiled for AVX2, through their own target
// attribute; the rest of the library stays on the baseline instruction set and
// calls them only once the CPU and the OS are known to support AVX (see
// kernel_paths.cpp). The attribute names AVX2 alone: it does not enable FMA,
// so the compiler cannot fuse a multiply with its add, and -ffp-contract=off
// forbids that anyway. Every accumulator lives in a register: a spilled one
// would be slow, and on 64-bit Windows a fault (see firstCacheLine, panels.h).
#include "kernels/panels.h"

#if MARL_X86_KERNELS

#include <immintrin.h>

#include "kernels/x86_vectors.h"

#define MARL_KERNEL_TARGET __attribute__((target("avx2"), always_inline))
#define MARL_ENTRY_TARGET __attribute__((target("avx2")))

#include "kernels/kernel_sweeps.h"
#include "kernels/normal_sweeps.h"
#include "kernels/qr_sweeps.h"

namespace marl::detail {
namespace {

// Four and then five panels for one trial point (8 and 10 accumulators), three
// at a time for two (12 accumulators, two broadcasts of y[k] and the loaded
// element of A: 15 of the 16 registers, none spilled). Larger groups
// broadcast y[k] less often (138 times per sweep instead of 207) and give the
// adders more independent sums (the figures: docs/performance.md, "Closing
// the gap to the arithmetic"). On a core whose 32 KB L1 holds less of the
// copy, coarser groups leave more of it to come from L2 after each change of
// direction.
using Model = SweepKernels<Avx2Vector, Groups<4, 5>, Groups<3, 3, 3>>;

}  // namespace

namespace {

// The vector of the normal equations' kernels, with 4 x 4 squares of a
// chunk's columns moved into rows by AVX2 shuffles.
struct Avx2Forming : Avx2Vector {
  MARL_KERNEL_TARGET static void transpose(const double* column, std::size_t columnStride,
                                           double* out, int outStride) {
    const __m256d a = _mm256_loadu_pd(column);
    const __m256d b = _mm256_loadu_pd(column + columnStride);
    const __m256d c = _mm256_loadu_pd(column + 2 * columnStride);
    const __m256d d = _mm256_loadu_pd(column + 3 * columnStride);
    const __m256d ab02 = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
    const __m256d ab13 = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
    const __m256d cd02 = _mm256_unpacklo_pd(c, d);
    const __m256d cd13 = _mm256_unpackhi_pd(c, d);
    _mm256_storeu_pd(out, _mm256_permute2f128_pd(ab02, cd02, 0x20));
    _mm256_storeu_pd(out + outStride, _mm256_permute2f128_pd(ab13, cd13, 0x20));
    _mm256_storeu_pd(out + 2 * outStride, _mm256_permute2f128_pd(ab02, cd02, 0x31));
    _mm256_storeu_pd(out + 3 * outStride, _mm256_permute2f128_pd(ab13, cd13, 0x31));
  }
};

}  // namespace

// The whole panels are moved with AVX2 shuffles, the last one as the portable
// arrangement lays it out; the sweeps alternate direction (panels.h). A = M'M:
// three registers of sums for each of three columns k, nine accumulators,
// three broadcasts and the loaded piece of a row, within the 16 registers, so
// that no accumulator is spilled; each piece then serves three products, and
// 69 columns make 23 groups of three.
// The QR sweeps hold at most a few vectors (eight accumulators in the
// residual, four sums and four factors in the sweep of a pair), so none is
// spilled either. They are the avx2 row's and the
// avx512 row's (qr_kernels.h), so they have external linkage.
void avx2::qrApplyQTranspose(const QrFactorView& f, double* c, int first, int last) {
  QrSweeps<Avx2Vector>::applyQTranspose(f, c, first, last);
}
void avx2::qrApplyQTransposePair(const QrFactorView& f, double* c, int first, int last) {
  QrSweeps<Avx2Vector>::applyQTransposePair(f, c, first, last);
}
void avx2::qrBackSubstitute(const QrFactorView& f, const double* c, double* x) {
  QrSweeps<Avx2Vector>::backSubstitute(f, c, x);
}
void avx2::qrResidual(const QrFactorView& f, const double* M, const double* const* y,
                      const double* yScale, const double* x, double* r, std::size_t stride) {
  QrSweeps<Avx2Vector>::residual(f, M, y, yScale, x, r, stride);
}
void avx2::qrResidualPair(const QrFactorView& f, const double* M, const double* const* y,
                          const double* yScale, const double* const* x, double* r) {
  QrSweeps<Avx2Vector>::residualPair(f, M, y, yScale, x, r);
}

constexpr KernelTable kAvx2Table = vectorTable<Model>(
    "avx2", kCpuSse2 | kCpuAvx2, arrangeWholePanelsAvx2, true, formNormalBy<Avx2Forming, 3, 3>,
    {avx2::qrApplyQTranspose, avx2::qrApplyQTransposePair, avx2::qrBackSubstitute, avx2::qrResidual,
     avx2::qrResidualPair});

}  // namespace marl::detail

#endif
