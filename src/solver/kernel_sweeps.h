// The body of the vector kernels, written once over a vector type and
// compiled once per instruction set: kernels_sse2.cpp and kernels_avx2.cpp
// define MARL_KERNEL_TARGET (the function attribute that selects the
// instruction set, never one that allows fused multiply-add) and a vector
// type V, then include this file. Everything here has internal linkage, so
// the two compilations never meet.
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
// The two scalar sums of the objective, y'w and y'b, are chains of kDim
// dependent adds, as long as a third of a sweep if they ran after it. They
// ride along the sweeps instead, one add per row: y'b along the first group,
// and y'w, in index order, over finished outputs along the following groups.
// Each sum keeps its one accumulator and its order; only its adds are
// interleaved with independent work.
#ifndef MARL_KERNEL_TARGET
#error "define MARL_KERNEL_TARGET and the vector type before including kernel_sweeps.h"
#endif

#include "panels.h"
#include "solver.h"

namespace marl::detail {
namespace {

// Accumulators per panel row.
template <class V>
constexpr int kRowVectors = kPanelWidth / V::kLanes;

// The scalar sums of N objectives (N trial points y[n] with products w[n]):
// quadratic[n] = y[n]'w[n] and linear[n] = y[n]'b, each from +0.0 in index
// order, with the products w[n][i]*y[n][i] and y[n][i]*b[i] that
// objectiveAlongRay forms.
template <int N>
struct Sums {
  const double* y[N];
  double* w[N];
  const double* b;
  double quadratic[N];
  double linear[N];
  int nextOutput;  // next i of the quadratic sums

  MARL_KERNEL_TARGET void linearStep(int k) {
    for (int n = 0; n < N; ++n) linear[n] = linear[n] + y[n][k] * b[k];
  }
  MARL_KERNEL_TARGET void quadraticStep() {
    const int i = nextOutput++;
    for (int n = 0; n < N; ++n) quadratic[n] = quadratic[n] + w[n][i] * y[n][i];
  }
};

// What rides along a sweep: nothing, the linear sums, or `quadraticSteps`
// steps of the quadratic sums.
enum class Ride { kNothing, kLinear, kQuadratic };

// Outputs 8p .. 8p+8G-1 of every trial point, for the panels p .. p+G-1 that
// start at `panel`.
template <class V, int G, int N, Ride R>
MARL_KERNEL_TARGET inline void sweep(const double* panel, int p, Sums<N>& s, int quadraticSteps) {
  constexpr int kRow = kRowVectors<V>;
  constexpr int kAcc = G * kRow;
  typename V::type acc[N][kAcc];
#pragma GCC unroll 32
  for (int i = 0; i < kAcc; ++i) {
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) acc[n][i] = V::zero();
  }
  for (int k = 0; k < kDim; ++k) {
    typename V::type yk[N];
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) yk[n] = V::broadcast(s.y[n] + k);
    const double* row = panel + k * kPanelWidth;
#pragma GCC unroll 32
    for (int i = 0; i < kAcc; ++i) {
      typename V::type a = V::load(row + (i / kRow) * kPanelSize + (i % kRow) * V::kLanes);
      // Keeps the element in a register for both trial points; GCC would
      // otherwise fold the load into each multiply and load it twice.
      if (N > 1) __asm__("" : "+x"(a));
#pragma GCC unroll 2
      for (int n = 0; n < N; ++n) acc[n][i] = V::add(acc[n][i], V::mul(a, yk[n]));
    }
    if (R == Ride::kLinear) s.linearStep(k);
    if (R == Ride::kQuadratic && k < quadraticSteps) s.quadraticStep();
  }
#pragma GCC unroll 32
  for (int i = 0; i < kAcc; ++i) {
#pragma GCC unroll 2
    for (int n = 0; n < N; ++n) V::store(s.w[n] + p * kPanelWidth + i * V::kLanes, acc[n][i]);
  }
}

// One group of panels: G of them from panel p, or one.
template <class V, int G, int N>
MARL_KERNEL_TARGET inline void sweepGroup(const double* panels, int p, int size, bool first,
                                          Sums<N>& s, int quadraticSteps) {
  const double* panel = panels + p * kPanelSize;
  if (size == G) {
    if (first) {
      sweep<V, G, N, Ride::kLinear>(panel, p, s, 0);
    } else {
      sweep<V, G, N, Ride::kQuadratic>(panel, p, s, quadraticSteps);
    }
  } else {
    if (first) {
      sweep<V, 1, N, Ride::kLinear>(panel, p, s, 0);
    } else {
      sweep<V, 1, N, Ride::kQuadratic>(panel, p, s, quadraticSteps);
    }
  }
}

// All kPanels panels, in groups of G and then single panels for the rest. The
// outputs are independent, so the order of the groups is free; each output's
// own sum is not. A sweep reads about 40 KB, a little more than the L1 cache
// holds, so callers alternate the direction: sweeping back the way the
// previous sweep came finds most of the copy still in L1 instead of streaming
// all of it from L2 again. The quadratic sums ride along only once the
// outputs from 0 up are complete, which forward means along every group after
// the first, and backwards along none.
template <class V, int G, int N>
MARL_KERNEL_TARGET inline void sweepAll(const double* panels, Sums<N>& s, bool backwards) {
  constexpr int kFull = kPanels / G;               // groups of G panels
  constexpr int kGroups = kFull + kPanels % G;     // and single panels after them
  int complete = 0;  // outputs 0 .. complete-1 are all finished
  for (int n = 0; n < kGroups; ++n) {
    const int group = backwards ? kGroups - 1 - n : n;
    const int p = group < kFull ? group * G : kFull * G + (group - kFull);
    const int size = group < kFull ? G : 1;
    sweepGroup<V, G, N>(panels, p, size, n == 0, s, complete - s.nextOutput);
    if (p * kPanelWidth == complete) {
      complete = (p + size) * kPanelWidth;
      if (complete > kDim) complete = kDim;
    }
  }
  while (s.nextOutput < kDim) s.quadraticStep();
}

// The product alone, without sums, in either direction.
template <class V, int G>
MARL_KERNEL_TARGET inline void productOf(const double* panels, const double* v, double* out,
                                         bool backwards) {
  constexpr int kFull = kPanels / G;
  constexpr int kGroups = kFull + kPanels % G;
  Sums<1> s{{v}, {out}, nullptr, {0.0}, {0.0}, 0};
  for (int n = 0; n < kGroups; ++n) {
    const int group = backwards ? kGroups - 1 - n : n;
    if (group < kFull) {
      sweep<V, G, 1, Ride::kNothing>(panels + group * G * kPanelSize, group * G, s, 0);
    } else {
      const int p = kFull * G + (group - kFull);
      sweep<V, 1, 1, Ride::kNothing>(panels + p * kPanelSize, p, s, 0);
    }
  }
}

// y = x + t*d, the product rounded before the add, as objectiveAlongRay forms
// it; formed for t = 0 too, so that an infinite or NaN d[k] gives NaN.
MARL_KERNEL_TARGET inline void trialPoint(const double* x, const double* d, double t, double* y) {
  for (int k = 0; k < kDim; ++k) y[k] = x[k] + t * d[k];
}

// ((y'w + c) * 0.5) - y'b, as objectiveAlongRay ends.
MARL_KERNEL_TARGET inline double value(double quadratic, double linear, double c) {
  return ((quadratic + c) * 0.5) - linear;
}

template <class V, int G>
MARL_KERNEL_TARGET inline double objectiveOf(const double* panels, const double* b, double c,
                                             const double* x, const double* d, double t,
                                             bool backwards) {
  double y[kDim];
  double w[kPanelOutputs];
  trialPoint(x, d, t, y);
  Sums<1> s{{y}, {w}, b, {0.0}, {0.0}, 0};
  sweepAll<V, G, 1>(panels, s, backwards);
  return value(s.quadratic[0], s.linear[0], c);
}

template <class V, int G>
MARL_KERNEL_TARGET inline void objectivePairOf(const double* panels, const double* b, double c,
                                               const double* x, const double* d, double t1,
                                               double t2, double* f1, double* f2,
                                               bool backwards) {
  double y1[kDim];
  double y2[kDim];
  double w1[kPanelOutputs];
  double w2[kPanelOutputs];
  trialPoint(x, d, t1, y1);
  trialPoint(x, d, t2, y2);
  Sums<2> s{{y1, y2}, {w1, w2}, b, {0.0, 0.0}, {0.0, 0.0}, 0};
  sweepAll<V, G, 2>(panels, s, backwards);
  *f1 = value(s.quadratic[0], s.linear[0], c);
  *f2 = value(s.quadratic[1], s.linear[1], c);
}

}  // namespace
}  // namespace marl::detail
