// Inputs that push each loop of the solver towards its limits: directions
// whose squared length makes the first step the smallest or the largest one
// possible, objectives that fall without end, and value sequences that no
// quadratic gives (random, NaN, infinite), fed to the line search directly.
// Each run must end, within the bounds derived in docs/termination.md, and
// move x only along its direction.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "bits.h"
#include "core/core.h"
#include "marl/solver.h"

namespace marl {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Most evaluations one line search can make while its bracketing steps grow
// at least by the factor 1.618 (docs/termination.md): 7 fixed ones, at most
// 2 for each of 1523 bracketing passes, 1 for each of 1551 golden-section
// passes.
constexpr std::uint64_t kSearchEvaluationBound = 7 + 2 * 1523 + 1551;

// A deterministic value in [-1, 1) for every step t, unrelated to any
// quadratic: the line search must end for values of any shape.
double scatter(double t) {
  std::uint64_t z;
  std::memcpy(&z, &t, sizeof z);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z = z ^ (z >> 31);
  return static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

struct ValueCase {
  const char* name;
  double (*value)(double t);
};

const ValueCase kValueCases[] = {
    {"constant", [](double) { return 1.0; }},
    {"NaN", [](double) { return kNaN; }},
    {"falling forever", [](double t) { return -std::fabs(t); }},
    {"falling to minus infinity", [](double t) { return -std::fabs(t) * 1e304; }},
    {"plus infinity past one", [](double t) { return std::fabs(t) > 1.0 ? kInf : -std::fabs(t); }},
    {"V at zero", [](double t) { return std::fabs(t); }},
    {"scattered", scatter},
    {"scattered with NaN",
     [](double t) {
       const double v = scatter(t);
       return v < -0.5 ? kNaN : v;
     }},
    {"scattered with infinities",
     [](double t) {
       const double v = scatter(t);
       return v < -0.5 ? -kInf : (v > 0.5 ? kInf : v);
     }},
};

struct DirectionCase {
  const char* name;
  double element;  // every element of d
};

const DirectionCase kDirectionCases[] = {
    {"unit-sized", 1.0},
    {"zero, so the first step is 1e10", 0.0},
    // d'd = 69 * 1.6e153^2, just below the largest double: the smallest
    // first step there is, about 5.6e-314, a subnormal.
    {"squared length near the largest double", 1.6e153},
    {"squared length overflows, so the first step is 0", 1e200},
    {"NaN", kNaN},
    {"infinite", kInf},
};

// Records every step and value of one line search.
struct ScriptedEvaluator {
  double (*value)(double);
  std::vector<double> steps, values;
  std::uint64_t evaluations = 0;

  double at(const double*, const double*, double t) {
    ++evaluations;
    const double v = value(t);
    steps.push_back(t);
    values.push_back(v);
    return v;
  }
  void pair(const double* x, const double* d, double t1, double t2, double& f1, double& f2) {
    f1 = at(x, d, t1);
    f2 = at(x, d, t2);
  }
};

TEST(LineSearchOnAnyValues, EndsAndMovesAlongTheDirectionOnly) {
  for (const DirectionCase& dc : kDirectionCases) {
    for (const ValueCase& vc : kValueCases) {
      SCOPED_TRACE(std::string(dc.name) + " direction, " + vc.name + " values");
      std::vector<double> x(kDim), d(kDim, dc.element);
      for (int i = 0; i < kDim; ++i) x[i] = 0.25 * i - 3.0;
      const std::vector<double> before = x;
      ScriptedEvaluator ev{vc.value, {}, {}};
      const double v = detail::lineSearch(ev, x.data(), d.data());

      EXPECT_GE(ev.evaluations, 7u);
      EXPECT_LE(ev.evaluations, kSearchEvaluationBound);
      // The result is the value of one evaluated step t, and x moved by
      // exactly t*d; with several candidates, any one whose step fits.
      bool found = false;
      for (std::size_t k = 0; k < ev.steps.size() && !found; ++k) {
        if (!test::sameBits("", "", ev.values[k], v)) continue;
        bool fits = true;
        for (int i = 0; i < kDim; ++i) {
          const double moved = before[i] + ev.steps[k] * d[i];
          fits = fits && test::sameBits("", "", moved, x[i]);
        }
        found = fits;
      }
      EXPECT_TRUE(found) << "x is not x + t*d for any evaluated step t with the returned value";
    }
  }
}

// Whole solves of problems whose first direction is b itself (x starts at
// zero, so the first gradient is -b), with the outcome worked out by hand.
TEST(ExtremeFirstSteps, SquaredLengthOverflowGivesStepZero) {
  // d'd = +Inf, so h0 = 1e-5 / Inf = 0 and every trial step is 0: the
  // setup's 3, the golden section's 2 (its test 0 > 0 fails at once) and the
  // final pair's 2 evaluations. x = 0 + 0*1e200 = 0 and f = c/2 = 0 <= 1e-6.
  const std::vector<double> A(kDim * kDim, 0.0), b(kDim, 1e200);
  std::vector<double> x(kDim, kNaN);
  SolveReport report{};
  const double f =
      solveQuadraticReport(A.data(), b.data(), 0.0, x.data(), &report, nullptr, nullptr);
  EXPECT_BITS(0.0, f);
  EXPECT_EQ(1u, report.passes);
  EXPECT_EQ(7u, report.evaluations);
  EXPECT_EQ(MARL_STOP_LEVEL, report.stop);
  for (int i = 0; i < kDim; ++i) EXPECT_BITS(0.0, x[i]) << "x[" << i << "]";
}

TEST(ExtremeFirstSteps, SubnormalFirstStepBracketsUntilTheObjectiveOverflows) {
  // A = 0, so f(t) = -t * b'b along d = b, falling for ever; the first step
  // is about 5.6e-314 and the bracketing must grow it by some 310 decades
  // until t * b'b overflows to -Inf, which ends the run at the level test.
  const std::vector<double> A(kDim * kDim, 0.0), b(kDim, 1.6e153);
  std::vector<double> x(kDim);
  SolveReport report{};
  const double f =
      solveQuadraticReport(A.data(), b.data(), 0.0, x.data(), &report, nullptr, nullptr);
  EXPECT_BITS(-kInf, f);
  EXPECT_EQ(1u, report.passes);
  EXPECT_EQ(MARL_STOP_LEVEL, report.stop);
  EXPECT_LE(report.evaluations, kSearchEvaluationBound);
  // One step t along a constant direction: every element the same, positive.
  EXPECT_GT(x[0], 0.0);
  for (int i = 1; i < kDim; ++i) EXPECT_BITS(x[0], x[i]) << "x[" << i << "]";
}

TEST(ExtremeFirstSteps, MinusInfiniteConstantEndsAfterOnePass) {
  // f = -Inf at every point: all values tie, so the search takes the path of
  // equal values (19 evaluations, step 0) and -Inf ends the run at once.
  std::vector<double> A(kDim * kDim, 0.0), b(kDim, 1.0);
  for (int k = 0; k < kDim; ++k) A[k * kDim + k] = 2.0;
  std::vector<double> x(kDim, kNaN);
  SolveReport report{};
  const double f =
      solveQuadraticReport(A.data(), b.data(), -kInf, x.data(), &report, nullptr, nullptr);
  EXPECT_BITS(-kInf, f);
  EXPECT_EQ(1u, report.passes);
  EXPECT_EQ(19u, report.evaluations);
  EXPECT_EQ(MARL_STOP_LEVEL, report.stop);
  for (int i = 0; i < kDim; ++i) EXPECT_BITS(0.0, x[i]) << "x[" << i << "]";
}

}  // namespace
}  // namespace marl
