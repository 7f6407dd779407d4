// The body of the vector kernels, written once over a vector type and
// compiled once per instruction set: kernels_sse2.cpp, kernels_avx2.cpp,
// kernels_avx512.cpp and kernels_neon.cpp define MARL_KERNEL_TARGET (the
// attribute of the inlined bodies, which selects the instruction set, never
// one that allows fused multiply-add), MARL_ENTRY_TARGET (the attribute of
// the functions a table points to) and a vector type V, then include this
// file. Everything here has internal linkage, so the compilations never meet.
//
// V supplies kLanes, type, zero(), load(p), broadcast(p), add(a, b),
// mul(a, b) and store(p, a); loads and stores take unaligned addresses.
//
// A sweep walks G panels of panels.h row by row. Lane l of accumulator i
// holds one output j and takes, at row k, the one product A[j*kDim + k]*y[k]
// rounded and then added, k = 0 .. kDim-1: the scalar loop's operations in the
// scalar loop's order, so the bits are the same. G panels are swept at once so
// that enough independent accumulators hide the latency of the add; G is
// chosen per instruction set so that they all stay in registers.
//
// The linear sum of the objective, y'b, comes out of the sweep itself: the
// copy holds b in the lane of output kDim (see panels.h), so that lane adds
// b[k]*y[k] at row k from +0.0, in order, which is dot(y, b). The quadratic
// sum y'w is a chain of kDim dependent adds, as long as a third of a sweep if
// it ran after it. It rides along the sweeps instead, one add per row, over
// outputs already finished, in index order: forward along every group after
// the first. A backward sweep finishes output 0 last, so there y'w can only
// follow it. The sum keeps its one accumulator and its order; only its adds
// are interleaved with independent work.
#if !defined(MARL_KERNEL_TARGET) || !defined(MARL_ENTRY_TARGET)
#error "define MARL_KERNEL_TARGET, MARL_ENTRY_TARGET and the vector type before kernel_sweeps.h"
#endif

#include "kernels/kernels.h"
#include "kernels/panels.h"
#include "marl/solver.h"

// The register class of a vector for an inline-assembly operand: "x" for the
// SSE and AVX registers, "w" for the AArch64 SIMD registers. The AVX-512
// kernels define "+v" first, which admits all 32 of their registers.
#ifndef MARL_VECTOR_REGISTER
#if defined(__aarch64__)
#define MARL_VECTOR_REGISTER "+w"
#else
#define MARL_VECTOR_REGISTER "+x"
#endif
#endif

namespace marl::detail {
namespace {

// Accumulators per panel row.
template <class V>
constexpr int kRowVectors = kPanelWidth / V::kLanes;

// The quadratic sums of N objectives (N trial points y[n] with products
// w[n]): quadratic[n] = w[n]'y[n] from +0.0 in index order, with the products
// w[n][i]*y[n][i] that objectiveAlongRay forms.
template <int N>
struct Sums {
  const double* y[N];
  double* w[N];
  double quadratic[N];
  int nextOutput;  // next i of the quadratic sums

  MARL_KERNEL_TARGET void quadraticStep() {
    const int i = nextOutput++;
    for (int n = 0; n < N; ++n) quadratic[n] = quadratic[n] + w[n][i] * y[n][i];
  }
};

// What rides along a sweep: nothing, or `quadraticSteps` steps of the
// quadratic sums.
enum class Ride { kNothing, kQuadratic };

// One panel row k for every trial point: each accumulator takes its product
// A[j*kDim + k]*y[k], rounded, then added.
template <class V, int G, int N>
MARL_KERNEL_TARGET inline void sweepRow(typename V::type (&acc)[N][G * kRowVectors<V>],
                                        const double* row, const double* const (&y)[N], int k) {
  constexpr int kRow = kRowVectors<V>;
  constexpr int kAcc = G * kRow;
  typename V::type yk[N];
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) yk[n] = V::broadcast(y[n] + k);
#pragma GCC unroll 32
  for (int i = 0; i < kAcc; ++i) {
    typename V::type a = V::load(row + (i / kRow) * kPanelSize + (i % kRow) * V::kLanes);
    // Keeps the element in a register for both trial points; GCC would
    // otherwise fold the load into each multiply and load it twice.
    if (N > 1) __asm__("" : MARL_VECTOR_REGISTER(a));
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) acc[n][i] = V::add(acc[n][i], V::mul(a, yk[n]));
  }
}

// Outputs 8p .. 8p+8G-1 of every trial point, for the panels p .. p+G-1 that
// start at `panel`. The rows that carry a step of a scalar sum and the rows
// that carry none are separate loops, so that no row tests whether it has a
// step to take; the scalar sums stay in locals (registers) meanwhile.
template <class V, int G, int N, Ride R>
MARL_KERNEL_TARGET inline void sweep(const double* panel, int p, Sums<N>& s, int quadraticSteps) {
  constexpr int kAcc = G * kRowVectors<V>;
  typename V::type acc[N][kAcc];
#pragma GCC unroll 32
  for (int i = 0; i < kAcc; ++i) {
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) acc[n][i] = V::zero();
  }
  const double* y[N];
#pragma GCC unroll 2
  for (int n = 0; n < N; ++n) y[n] = s.y[n];
  int k = 0;
  if (R == Ride::kQuadratic) {
    // Steps i0 .. i0+steps-1 of the quadratic sums, one per row.
    const int steps = quadraticSteps < kDim ? quadraticSteps : kDim;
    const int i0 = s.nextOutput;
    const double* yq[N];
    const double* wq[N];
    double quadratic[N];
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) {
      yq[n] = s.y[n] + i0;
      wq[n] = s.w[n] + i0;
      quadratic[n] = s.quadratic[n];
    }
#pragma GCC unroll 3
    for (; k < steps; ++k) {
      sweepRow<V, G, N>(acc, panel + k * kPanelWidth, y, k);
#pragma GCC unroll 2
      for (int n = 0; n < N; ++n) quadratic[n] = quadratic[n] + wq[n][k] * yq[n][k];
    }
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) s.quadratic[n] = quadratic[n];
    if (steps > 0) s.nextOutput = i0 + steps;
  }
#pragma GCC unroll 3
  for (; k < kDim; ++k) sweepRow<V, G, N>(acc, panel + k * kPanelWidth, y, k);
#pragma GCC unroll 32
  for (int i = 0; i < kAcc; ++i) {
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) V::store(s.w[n] + p * kPanelWidth + i * V::kLanes, acc[n][i]);
  }
}

// A split of the kPanels panels into consecutive groups, by size: the first
// group holds panels 0 .. Sizes[0]-1, and so on. Each size is a number of
// panels swept at once.
template <int... Sizes>
struct Groups {
  static constexpr int kCount = sizeof...(Sizes);
  static constexpr int kSize[kCount] = {Sizes...};
  static_assert((Sizes + ...) == kPanels, "the groups must cover every panel once");
};

// One group of `size` panels from panel p, swept with the sweep of that many
// panels; the sizes that can occur are listed, so only those are compiled.
template <class V, int N, Ride R, int G, int... Others>
MARL_KERNEL_TARGET inline void sweepSized(int size, const double* panels, int p, Sums<N>& s,
                                          int quadraticSteps) {
  if (size == G) {
    sweep<V, G, N, R>(panels + p * kPanelSize, p, s, quadraticSteps);
    return;
  }
  if constexpr (sizeof...(Others) > 0) {
    sweepSized<V, N, R, Others...>(size, panels, p, s, quadraticSteps);
  }
}

// All kPanels panels, group by group. The outputs are independent, so the
// order of the groups is free; each output's own sum is not. A sweep reads
// about 40 KB, a little more than an x86 core's 32 KB L1 cache holds, so
// callers there alternate the direction (the table's alternateSweeps):
// sweeping back the way the previous sweep came finds most of the copy still
// in L1 instead of streaming all of it from L2 again. The
// quadratic sums ride along only once the outputs from 0 up are complete,
// which forward means along every group after the first, and backwards along
// none; the rest of them follows the sweep.
template <class V, int N, int... Sizes>
MARL_KERNEL_TARGET inline void sweepAll(const double* panels, Sums<N>& s, bool backwards,
                                        Groups<Sizes...>) {
  using Split = Groups<Sizes...>;
  int start[Split::kCount];
  for (int group = 0, p = 0; group < Split::kCount; ++group) {
    start[group] = p;
    p += Split::kSize[group];
  }
  int complete = 0;  // outputs 0 .. complete-1 are all finished
  for (int n = 0; n < Split::kCount; ++n) {
    const int group = backwards ? Split::kCount - 1 - n : n;
    const int p = start[group];
    const int size = Split::kSize[group];
    if (n == 0 || backwards) {
      sweepSized<V, N, Ride::kNothing, Sizes...>(size, panels, p, s, 0);
    } else {
      sweepSized<V, N, Ride::kQuadratic, Sizes...>(size, panels, p, s, complete - s.nextOutput);
    }
    if (p * kPanelWidth == complete) {
      complete = (p + size) * kPanelWidth;
      if (complete > kDim) complete = kDim;
    }
  }
  // Backwards every quadratic step is still to come, a chain of kDim
  // dependent adds; forward the outputs of the last group.
  while (s.nextOutput < kDim) s.quadraticStep();
}

// The product alone, without sums, in either direction; out[kDim] is then
// b'v, which the product has no use for.
template <class V, int... Sizes>
MARL_KERNEL_TARGET inline void productOf(const double* panels, const double* v, double* out,
                                         bool backwards, Groups<Sizes...>) {
  using Split = Groups<Sizes...>;
  int start[Split::kCount];
  for (int group = 0, p = 0; group < Split::kCount; ++group) {
    start[group] = p;
    p += Split::kSize[group];
  }
  Sums<1> s{{v}, {out}, {0.0}, 0};
  for (int n = 0; n < Split::kCount; ++n) {
    const int group = backwards ? Split::kCount - 1 - n : n;
    sweepSized<V, 1, Ride::kNothing, Sizes...>(Split::kSize[group], panels, start[group], s, 0);
  }
}

// y = x + t*d, the product rounded before the add, as objectiveAlongRay forms
// it; formed for t = 0 too, so that an infinite or NaN d[k] gives NaN.
MARL_KERNEL_TARGET inline void trialPoint(const double* x, const double* d, double t, double* y) {
  for (int k = 0; k < kDim; ++k) y[k] = x[k] + t * d[k];
}

// ((y'w + c) * 0.5) - y'b, as objectiveAlongRay ends; y'b is output kDim of
// the sweep.
MARL_KERNEL_TARGET inline double value(double quadratic, double linear, double c) {
  return ((quadratic + c) * 0.5) - linear;
}

template <class V, class Split>
MARL_KERNEL_TARGET inline double objectiveOf(const double* panels, double c, const double* x,
                                             const double* d, double t, bool backwards,
                                             Split split) {
  double y[kDim];
  double w[kPanelOutputs];
  // c waits in memory: held in a register across the sweeps it would leave
  // SSE2's twelve accumulators one register short, and GCC would spill one.
  volatile double kept = c;
  trialPoint(x, d, t, y);
  Sums<1> s{{y}, {w}, {0.0}, 0};
  sweepAll<V, 1>(panels, s, backwards, split);
  return value(s.quadratic[0], w[kDim], kept);
}

template <class V, class Split>
MARL_KERNEL_TARGET inline void objectivePairOf(const double* panels, double c, const double* x,
                                               const double* d, double t1, double t2, double* f1,
                                               double* f2, bool backwards, Split split) {
  double y1[kDim];
  double y2[kDim];
  double w1[kPanelOutputs];
  double w2[kPanelOutputs];
  trialPoint(x, d, t1, y1);
  trialPoint(x, d, t2, y2);
  Sums<2> s{{y1, y2}, {w1, w2}, {0.0, 0.0}, 0};
  sweepAll<V, 2>(panels, s, backwards, split);
  *f1 = value(s.quadratic[0], w1[kDim], c);
  *f2 = value(s.quadratic[1], w2[kDim], c);
}

// The model's three kernels of a table row (see KernelTable), for vectors V
// with the panels grouped as One for one trial point and as Two for two.
template <class V, class One, class Two>
struct SweepKernels {
  MARL_ENTRY_TARGET static void product(const double* panels, const double* v, double* out,
                                        bool backwards) {
    productOf<V>(panels, v, out, backwards, One{});
  }
  MARL_ENTRY_TARGET static double objective(const double* panels, double c, const double* x,
                                            const double* d, double t, bool backwards) {
    return objectiveOf<V>(panels, c, x, d, t, backwards, One{});
  }
  MARL_ENTRY_TARGET static void objectivePair(const double* panels, double c, const double* x,
                                              const double* d, double t1, double t2, double* f1,
                                              double* f2, bool backwards) {
    objectivePairOf<V>(panels, c, x, d, t1, t2, f1, f2, backwards, Two{});
  }
};

// The table row of a vector path whose model kernels are Model's
// (SweepKernels), over the panels of panels.h, of which arrangeShared lays out
// the whole ones, and whose QR kernels are qr.
template <class Model>
constexpr KernelTable vectorTable(
    const char* name, unsigned needs, void (*arrangeShared)(const double* A, double* panels),
    bool alternateSweeps, void (*formNormal)(const NormalJob& job, const NormalShare& share),
    QrKernels qr) {
  return {name,
          needs,
          kWholePanelDoubles,
          arrangeShared,
          arrangePartialPanels,
          Model::product,
          Model::objective,
          Model::objectivePair,
          alternateSweeps,
          formNormal,
          qr};
}

}  // namespace
}  // namespace marl::detail
