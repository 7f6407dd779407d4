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
// Each sweep walks the panels of panels.h row by row. Lane l of accumulator
// i holds one output j and takes, at row k, the one product A[j*kDim + k]*y[k]
// rounded and then added, k = 0 .. kDim-1: the scalar loop's operations in the
// scalar loop's order, so the bits are the same. Several panels are swept at
// once so that enough independent accumulators hide the latency of the add;
// G is chosen per instruction set so that they all stay in registers.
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

// w[8p .. 8p+8G-1] for panels p .. p+G-1 from one trial point.
template <class V, int G>
MARL_KERNEL_TARGET inline void sweepOne(const double* panel, const double* y, double* w) {
  constexpr int kRow = kRowVectors<V>;
  typename V::type acc[G * kRow];
#pragma GCC unroll 32
  for (int i = 0; i < G * kRow; ++i) acc[i] = V::zero();
  for (int k = 0; k < kDim; ++k) {
    const typename V::type yk = V::broadcast(y + k);
    const double* row = panel + k * kPanelWidth;
#pragma GCC unroll 32
    for (int i = 0; i < G * kRow; ++i) {
      const double* a = row + (i / kRow) * kPanelSize + (i % kRow) * V::kLanes;
      acc[i] = V::add(acc[i], V::mul(V::load(a), yk));
    }
  }
#pragma GCC unroll 32
  for (int i = 0; i < G * kRow; ++i) V::store(w + i * V::kLanes, acc[i]);
}

// The same for two trial points, each element of A loaded once for both.
template <class V, int G>
MARL_KERNEL_TARGET inline void sweepTwo(const double* panel, const double* y1, const double* y2,
                                        double* w1, double* w2) {
  constexpr int kRow = kRowVectors<V>;
  typename V::type acc1[G * kRow];
  typename V::type acc2[G * kRow];
#pragma GCC unroll 32
  for (int i = 0; i < G * kRow; ++i) {
    acc1[i] = V::zero();
    acc2[i] = V::zero();
  }
  for (int k = 0; k < kDim; ++k) {
    const typename V::type yk1 = V::broadcast(y1 + k);
    const typename V::type yk2 = V::broadcast(y2 + k);
    const double* row = panel + k * kPanelWidth;
#pragma GCC unroll 32
    for (int i = 0; i < G * kRow; ++i) {
      const typename V::type a = V::load(row + (i / kRow) * kPanelSize + (i % kRow) * V::kLanes);
      acc1[i] = V::add(acc1[i], V::mul(a, yk1));
      acc2[i] = V::add(acc2[i], V::mul(a, yk2));
    }
  }
#pragma GCC unroll 32
  for (int i = 0; i < G * kRow; ++i) {
    V::store(w1 + i * V::kLanes, acc1[i]);
    V::store(w2 + i * V::kLanes, acc2[i]);
  }
}

// All kPanels panels, G at a time and the rest one at a time. The panels are
// independent, so their order is free; each output's own sum is not.
template <class V, int G>
MARL_KERNEL_TARGET inline void productOne(const double* panels, const double* y, double* w) {
  constexpr int kGrouped = kPanels / G * G;
  for (int p = 0; p < kGrouped; p += G) {
    sweepOne<V, G>(panels + p * kPanelSize, y, w + p * kPanelWidth);
  }
  for (int p = kGrouped; p < kPanels; ++p) {
    sweepOne<V, 1>(panels + p * kPanelSize, y, w + p * kPanelWidth);
  }
}

template <class V, int G>
MARL_KERNEL_TARGET inline void productTwo(const double* panels, const double* y1,
                                          const double* y2, double* w1, double* w2) {
  constexpr int kGrouped = kPanels / G * G;
  for (int p = 0; p < kGrouped; p += G) {
    sweepTwo<V, G>(panels + p * kPanelSize, y1, y2, w1 + p * kPanelWidth, w2 + p * kPanelWidth);
  }
  for (int p = kGrouped; p < kPanels; ++p) {
    sweepTwo<V, 1>(panels + p * kPanelSize, y1, y2, w1 + p * kPanelWidth, w2 + p * kPanelWidth);
  }
}

// y = x + t*d, the product rounded before the add, as objectiveAlongRay forms
// it; formed for t = 0 too, so that an infinite or NaN d[k] gives NaN.
MARL_KERNEL_TARGET inline void trialPoint(const double* x, const double* d, double t, double* y) {
  for (int k = 0; k < kDim; ++k) y[k] = x[k] + t * d[k];
}

// ((y'w + c) * 0.5) - y'b: the two sums of objectiveAlongRay, each from +0.0
// in index order, w[i]*y[i] and y[i]*b[i] as it writes them.
MARL_KERNEL_TARGET inline double value(const double* w, const double* y, const double* b,
                                       double c) {
  double quadratic = 0.0;
  double linear = 0.0;
  for (int i = 0; i < kDim; ++i) {
    quadratic = quadratic + w[i] * y[i];
    linear = linear + y[i] * b[i];
  }
  return ((quadratic + c) * 0.5) - linear;
}

template <class V, int G>
MARL_KERNEL_TARGET inline double objectiveOf(const double* panels, const double* b, double c,
                                             const double* x, const double* d, double t) {
  double y[kDim];
  double w[kPanelOutputs];
  trialPoint(x, d, t, y);
  productOne<V, G>(panels, y, w);
  return value(w, y, b, c);
}

template <class V, int G>
MARL_KERNEL_TARGET inline void objectivePairOf(const double* panels, const double* b, double c,
                                               const double* x, const double* d, double t1,
                                               double t2, double* f1, double* f2) {
  double y1[kDim];
  double y2[kDim];
  double w1[kPanelOutputs];
  double w2[kPanelOutputs];
  trialPoint(x, d, t1, y1);
  trialPoint(x, d, t2, y2);
  productTwo<V, G>(panels, y1, y2, w1, w2);
  *f1 = value(w1, y1, b, c);
  *f2 = value(w2, y2, b, c);
}

}  // namespace
}  // namespace marl::detail
