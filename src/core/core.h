// The core's face: the minimizer every solve and fit runs. The model's loops,
// the outcomes and the optimality measures are declared in marl/solver.h;
// this header holds the line search, the conjugate-gradient driver and the
// literal evaluator.
//
// The search is written once, over an evaluator, so that a faster kernel can
// replace the literal one without touching the search. An evaluator supplies
//   gradientProduct(x, g)   g = A'x, as matVec(A, x, g, kDim);
//   at(x, d, t)             f(x + t*d), as objectiveAlongRay;
//   pair(x, d, t1, t2, f1, f2)
//                           f(x + t1*d) and f(x + t2*d), each exactly as at();
// and counts its evaluations. Values from separate calls are compared with
// each other, so every evaluator must give exactly the bits of the literal one.
//
// Line minimization along x + t*d: bracketing by parabolic extrapolation and
// growth steps, then golden-section narrowing, then the best of four points.
//
// Every comparison is written so that a NaN on either side makes it false,
// and the branch taken for false is the one that leaves the values as they
// are or ends a loop. The arithmetic is in the order written; the line search
// compares values of separate evaluations, so their last bits decide the path.
#ifndef MARL_CORE_CORE_H
#define MARL_CORE_CORE_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "marl/solver.h"

namespace marl::detail {

// Added to d'd in the first step and to the parabola's denominator, so that
// neither divides by zero for a zero direction or three collinear values.
constexpr double kTiny = 1e-15;
// Numerator of the first trial step h0 = kStepScale / (d'd + kTiny).
constexpr double kStepScale = 1e-5;
// Growth factor of every step by spacings: the decimal 1.618, not the golden
// ratio 1.6180339887...
constexpr double kGrowth = 1.618;
// Farthest parabolic step, in spacings beyond the middle point.
constexpr double kParabolaLimit = 1000.0;
// Bracketing stops once the far step has at least this magnitude.
constexpr double kBracketBound = 100000.0;
// Fraction of the bracket at which golden-section points sit: the decimal
// 0.618, not 0.6180339887...
constexpr double kGolden = 0.618;
// Relative bracket width at which the golden section stops.
constexpr double kTolerance = 0.01;

// The search along d, given dd = dot(d, d, kDim) with exactly that sum's
// operations and order; the driver forms it in the loop that forms d.
template <class Evaluator>
double lineSearchWithLength(Evaluator& f, double* x, const double* d, double dd) {
  const double h0 = kStepScale / (dd + kTiny);

  // Setup: the values at 0 and h0 decide which way the search goes.
  double ta = 0.0;
  double tb = h0;
  double fa;
  double fb;
  f.pair(x, d, ta, tb, fa, fb);
  if (fb > fa) {
    std::swap(ta, tb);
    std::swap(fa, fb);
  }
  double tc = (tb - ta) * kGrowth + tb;
  double fc = f.at(x, d, tc);

  // Bracketing: move the three points outward while the middle one is higher
  // than the far one.
  if (fb > fc) {
    for (;;) {
      if (tb == tc) break;                          // no room left to move
      if (!(std::fabs(tc) < kBracketBound)) break;  // far enough, or NaN

      // Vertex of the parabola through (ta, fa), (tb, fb), (tc, fc).
      const double pnum =
          (((tc * tc - ta * ta) * fb + (tb * tb - tc * tc) * fa) + (ta * ta - tb * tb) * fc) * 0.5;
      const double pden = (((tb - tc) * fa + (tc - ta) * fb) + (ta - tb) * fc) + kTiny;
      double tu = pnum / pden;
      const double tlim = (tc - tb) * kParabolaLimit + tb;
      double fu;

      if ((tu - tc) * (tb - tu) > 0.0) {
        // Vertex strictly between tb and tc.
        fu = f.at(x, d, tu);
        if (fc > fu) {
          ta = tb;  // bracket (tb, tu, tc)
          break;
        }
        if (fu > fb) {
          tc = tu;  // bracket (ta, tb, tu)
          break;
        }
        tu = (tc - tb) * kGrowth + tc;  // vertex useless: grow instead
        fu = f.at(x, d, tu);
      } else if ((tc - tu) * (tu - tlim) > 0.0) {
        // Vertex beyond tc but within the limit.
        fu = f.at(x, d, tu);
        if (fc > fu) {
          tb = tc;
          fb = fc;
          tc = tu;
          fc = fu;
          tu = tu + (tu - tb) * kGrowth;
          fu = f.at(x, d, tu);
        }
      } else if ((tlim - tc) * (tu - tlim) >= 0.0) {
        // Vertex at or past the limit: take the limit.
        tu = tlim;
        fu = f.at(x, d, tu);
      } else {
        // Vertex behind tb, equal to tc, or NaN: grow.
        tu = (tc - tb) * kGrowth + tc;
        fu = f.at(x, d, tu);
      }

      ta = tb;
      tb = tc;
      tc = tu;
      fa = fb;
      fb = fc;
      fc = fu;
      if (!(fb > fc)) break;
    }
  }

  // Golden section on [ta, tc]; t0 > t3 when the search went towards
  // negative steps, so only the stopping test takes magnitudes.
  double t0 = ta;
  double t3 = tc;
  const double span = (t3 - t0) * kGolden;
  double t1 = t3 - span;
  double t2 = span + t0;
  double f1;
  double f2;
  f.pair(x, d, t1, t2, f1, f2);
  while (std::fabs(t3 - t0) > ((std::fabs(t1) + h0) + std::fabs(t2)) * kTolerance) {
    if (f1 > f2) {
      t0 = t1;
      t1 = t2;
      f1 = f2;
      t2 = (t3 - t0) * kGolden + t0;
      f2 = f.at(x, d, t2);
    } else {
      t3 = t2;
      t2 = t1;
      f2 = f1;
      t1 = t3 - (t3 - t0) * kGolden;
      f1 = f.at(x, d, t1);
    }
  }

  // The ends are evaluated afresh; the lowest of t0, t1, t2, t3 wins, the
  // earliest on ties, and a NaN never replaces (nor is replaced as) the first.
  double g0;
  double g3;
  f.pair(x, d, t0, t3, g0, g3);
  double t = t0;
  double v = g0;
  if (v > f1) {
    t = t1;
    v = f1;
  }
  if (v > f2) {
    t = t2;
    v = f2;
  }
  if (v > g3) {
    t = t3;
    v = g3;
  }

  // The same formula as the trial point, so v is the objective at the new x.
  for (int i = 0; i < kDim; ++i) x[i] = x[i] + t * d[i];
  return v;
}

template <class Evaluator>
double lineSearch(Evaluator& f, double* x, const double* d) {
  return lineSearchWithLength(f, x, d, dot(d, d, kDim));
}

// The conjugate-gradient driver over any evaluator.

// Objective value that the first pass is measured against.
constexpr double kInitialObjective = 1.000001;
// Relative change below which a run ends: f*kRelativeChange > |f_prev - f|.
constexpr double kRelativeChange = 1e-6;
// Objective level at or below which a run ends.
constexpr double kLevel = 1e-6;

// Receives what a run does; the plain solve passes NoObserver.
struct NoObserver {
  void pass(std::uint64_t, double) const {}
  void stop(StopReason, std::uint64_t) const {}
};

// maxPasses > 0 ends the run after that many passes, with x as the last
// pass left it. The limit is tested only after the three stopping tests of a
// pass, and changes no operation before them, so a run that ends before it
// is bit for bit the run without one.
template <class Evaluator, class Observer>
double conjugateGradient(Evaluator& ev, const double* b, double* x, Observer& observer,
                         std::uint64_t maxPasses = 0) {
  double g[kDim];  // gradient A'x - b at the current x
  double d[kDim];  // search direction
  double r[kDim];  // -g of the previous pass

  for (int i = 0; i < kDim; ++i) x[i] = 0.0;
  double fPrev = kInitialObjective;
  bool firstPass = true;
  std::uint64_t passes = 0;

  for (;;) {
    ev.gradientProduct(x, g);
    for (int i = 0; i < kDim; ++i) g[i] = g[i] - b[i];

    // dd = d'd for the line search, one sum in index order as dot() takes it,
    // formed along with d.
    double dd = 0.0;
    if (firstPass) {
      for (int i = 0; i < kDim; ++i) {
        d[i] = -g[i];
        dd = dd + d[i] * d[i];
      }
    } else {
      // Polak-Ribiere: beta = g'(g - g_prev) / g_prev'g_prev, with r = -g_prev:
      // two sums, each with its own accumulator in index order, in one loop so
      // that their two chains of adds run side by side.
      double num = 0.0;
      double den = 0.0;
      for (int i = 0; i < kDim; ++i) {
        num = num + (g[i] + r[i]) * g[i];
        den = den + r[i] * r[i];
      }
      double beta = num / den;
      // Negative, -0.0 and NaN (0/0, Inf/Inf) restart along -g; +Inf stays.
      if (!(beta > 0.0)) beta = 0.0;
      for (int i = 0; i < kDim; ++i) {
        d[i] = beta * d[i] - g[i];
        dd = dd + d[i] * d[i];
      }
    }
    for (int i = 0; i < kDim; ++i) r[i] = -g[i];

    const double f = lineSearchWithLength(ev, x, d, dd);
    ++passes;
    observer.pass(passes, f);

    // False for NaN on either side, and never true for a negative f.
    if (f * kRelativeChange > std::fabs(fPrev - f)) {
      observer.stop(StopReason::kRelativeChange, ev.evaluations);
      return f;
    }
    firstPass = false;
    if (!(f > kLevel)) {
      observer.stop(StopReason::kLevel, ev.evaluations);
      return f;
    }
    // +Inf passes both tests above on every pass (|Inf - Inf| is NaN), so a
    // run whose objective reaches +Inf would never end; it ends here instead.
    if (f == std::numeric_limits<double>::infinity()) {
      observer.stop(StopReason::kInfinite, ev.evaluations);
      return f;
    }
    if (passes == maxPasses) {
      observer.stop(StopReason::kIterationLimit, ev.evaluations);
      return f;
    }
    fPrev = f;
  }
}

// The evaluator of the literal model, marl/solver.h's loops.

struct ReferenceEvaluator {
  const double* A;
  const double* b;
  double c;
  std::uint64_t evaluations = 0;

  ReferenceEvaluator(const double* A_, const double* b_, double c_) : A(A_), b(b_), c(c_) {}

  void gradientProduct(const double* x, double* g) const { matVec(A, x, g, kDim); }

  double at(const double* x, const double* d, double t) {
    ++evaluations;
    return objectiveAlongRay(A, b, c, x, d, t);
  }

  void pair(const double* x, const double* d, double t1, double t2, double& f1, double& f2) {
    f1 = at(x, d, t1);
    f2 = at(x, d, t2);
  }
};

}  // namespace marl::detail

#endif
