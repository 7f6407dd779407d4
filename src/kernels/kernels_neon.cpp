// The kernel path for AArch64's Advanced SIMD (NEON): two outputs per
// 128-bit register, for the model and for A = M'M, and two columns of a QR group. Every AArch64 CPU
// has it, so these need no target attribute and no run-time check. A product is vmulq_f64, rounded,
// and the sum vaddq_f64, never vfmaq_f64: a fused multiply-add rounds once and gives other bits.
// GCC fuses a separate multiply and add on AArch64 by default; the build's -ffp-contract=off
// forbids it, and the aarch64 test stage scans the library for every fused form (fmadd, fmla, ...).
#include "kernels/panels.h"

#if MARL_NEON_KERNELS

// GCC's first instruction scheduling pass, which runs before registers are
// allocated, hoists the loads and multiplies of a whole panel row ahead of
// the adds; the products waiting in registers then push accumulators out to
// the stack, even with only twelve of the 32 registers holding accumulators.
// Without that pass every accumulator stays in a register. Order is not at
// stake: scheduling never reorders dependent floating-point operations, so
// the bits are those of any schedule. Clang's scheduler weighs register
// pressure itself and has no such pass to switch off.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-schedule-insns")
#endif

#include <arm_neon.h>

#define MARL_KERNEL_TARGET __attribute__((always_inline))
#define MARL_ENTRY_TARGET

namespace marl::detail {
namespace {

struct NeonVector {
  static constexpr int kLanes = 2;
  using type = float64x2_t;
  MARL_KERNEL_TARGET static type zero() { return vdupq_n_f64(0.0); }
  MARL_KERNEL_TARGET static type load(const double* p) { return vld1q_f64(p); }
  MARL_KERNEL_TARGET static type broadcast(const double* p) { return vld1q_dup_f64(p); }
  MARL_KERNEL_TARGET static type add(type a, type b) { return vaddq_f64(a, b); }
  MARL_KERNEL_TARGET static type sub(type a, type b) { return vsubq_f64(a, b); }
  MARL_KERNEL_TARGET static type mul(type a, type b) { return vmulq_f64(a, b); }
  MARL_KERNEL_TARGET static type div(type a, type b) { return vdivq_f64(a, b); }
  MARL_KERNEL_TARGET static void store(double* p, type a) { vst1q_f64(p, a); }
};

// The vector of the normal equations' kernels, with 2 x 2 squares of a
// chunk's columns moved into rows by zips.
struct NeonForming : NeonVector {
  MARL_KERNEL_TARGET static void transpose(const double* column, std::size_t columnStride,
                                           double* out, int outStride) {
    const float64x2_t a = vld1q_f64(column);
    const float64x2_t b = vld1q_f64(column + columnStride);
    vst1q_f64(out, vzip1q_f64(a, b));
    vst1q_f64(out + outStride, vzip2q_f64(a, b));
  }
};

}  // namespace
}  // namespace marl::detail

#include "kernels/kernel_sweeps.h"
#include "kernels/normal_sweeps.h"
#include "kernels/qr_sweeps.h"

namespace marl::detail {
namespace {

// 32 vector registers, four accumulators per panel and trial point.
//
// One trial point sweeps three panels at a time: 12 accumulators, and 20
// registers left for the broadcast y[k] and the loaded elements and products
// in flight. Twelve independent adds cover the add latency times the adds
// that start per cycle on the cores in question (2 to 4 cycles, at most two
// adds a cycle once the multiplies take their share of the pipes). Larger
// groups (5+4, 4+5) save a few loop instructions per row, but the sweep is
// bound by its 2484 multiplies and 2484 adds, not by the others, and leave
// more of y'w to follow the sweep as a dependent chain: 29 or 37 adds
// instead of 21.
//
// A pair sweeps two panels at a time: 16 accumulators and two broadcasts.
// Three at a time would hold 24 accumulators, and both GCC and Clang then
// spill some in the rows that carry y'w.
using Model = SweepKernels<NeonVector, Groups<3, 3, 3>, Groups<2, 2, 2, 2, 1>>;

}  // namespace

// The AArch64 cores that run MATLAB or servers have L1 data caches of 64 KB
// (Neoverse N1, V1, Cortex-A76 and later, Apple's efficiency cores) or 128 KB
// (Apple's performance cores) that hold the whole copy, so NEON sweeps always
// go forward, where y'w rides along the sweep instead of following it (see
// kernel_sweeps.h). A = M'M: four registers of sums for each of three
// columns k, twelve accumulators, as the model's sweep of one trial point.
constexpr KernelTable kNeonTable =
    vectorTable<Model>("neon", kCpuNeon, arrangeWholePanels, false, formNormalBy<NeonForming, 4, 3>,
                       QrSweeps<NeonVector>::kernels());

}  // namespace marl::detail

#endif
