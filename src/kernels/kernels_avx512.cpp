// The kernel path for AVX-512: eight outputs, one whole panel row, per
// 512-bit register, for the model and for A = M'M. Its QR kernels are the
// avx2 row's (qr_kernels.h says why).
//
// Only these functions are compiled for AVX-512, through their own target
// attribute; the rest of the library stays on the baseline instruction set and
// calls them only once the CPU has AVX512F and the OS saves the opmask and ZMM
// state (see kernel_paths.cpp). The attribute names AVX512F alone: it does not
// enable FMA, so the compiler cannot fuse a multiply with its add, and
// -ffp-contract=off forbids that anyway. Every accumulator lives in a
// register: under the 64-bit Windows ABI GCC does not realign the stack for
// 64-byte values, so a spilled accumulator would be both slow and, with an
// aligned move, a fault (the Windows stage scans for such moves).
#include "kernels/panels.h"

#if MARL_AVX512_KERNELS

#include "kernels/x86_vectors.h"

#define MARL_KERNEL_TARGET __attribute__((target("avx512f"), always_inline))
#define MARL_ENTRY_TARGET __attribute__((target("avx512f")))
// All 32 registers, not only the 16 that "x" names.
#define MARL_VECTOR_REGISTER "+v"

#include "kernels/kernel_sweeps.h"
#include "kernels/normal_sweeps.h"

namespace marl::detail {
namespace {

// All nine panels in one group, for one trial point (9 accumulators) and for
// two (18 accumulators, two broadcasts of y[k] and the loaded row: 21 of the
// 32 registers). One group reads every row of A once per sweep with one
// broadcast per trial point and row, the fewest instructions a sweep can
// have; its price is that y'w cannot ride along (no output is finished before
// the last row), so its 69 dependent adds follow the sweep. The sweep covers
// the same rows in the same order whichever way it goes, so there is nothing
// to alternate.
using Model = SweepKernels<Avx512Vector, Groups<9>, Groups<9>>;

}  // namespace

// The copy is arranged with the AVX2 shuffles: every CPU with AVX512F has
// AVX2, and both are asked for, so that no odd CPU or hypervisor that hides
// one of them runs an instruction it lacks. A = M'M: three registers of sums
// for each of three columns k, as on AVX2 but with eight lanes, well within
// the 32 registers.
constexpr KernelTable kAvx512Table =
    vectorTable<Model>("avx512", kCpuSse2 | kCpuAvx2 | kCpuAvx512f, arrangeWholePanelsAvx2, false,
                       formNormalBy<Avx512Vector, 3, 3>,
                       {avx2::qrApplyQTranspose, avx2::qrApplyQTransposePair,
                        avx2::qrBackSubstitute, avx2::qrResidual, avx2::qrResidualPair});

}  // namespace marl::detail

#endif
