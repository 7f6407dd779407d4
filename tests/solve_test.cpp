#include <cmath>
#include <cstdint>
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

// A flat problem, A = 0 and b = 0, whose objective is c/2 everywhere: every
// pass returns exactly level = c/2 and x stays at zero, so the stopping tests
// see chosen values.
struct StopCase {
  const char* name;
  double level;
  std::uint64_t passes;
  StopReason stop;
};

const StopCase kStopCases[] = {
    // 1.0 * 1e-6 > |1.000001 - 1.0|: ends on the first pass.
    {"exactly one", 1.0, 1, StopReason::kRelativeChange},
    // Not close enough to 1.000001; the second pass repeats the value exactly.
    {"just below one", 0.9999999, 2, StopReason::kRelativeChange},
    {"large", 1e300, 2, StopReason::kRelativeChange},
    // The level test is f > 1e-6, strict.
    {"exactly the level", 1e-6, 1, StopReason::kLevel},
    {"zero", 0.0, 1, StopReason::kLevel},
    {"negative", -2.5, 1, StopReason::kLevel},
    {"minus infinity", -kInf, 1, StopReason::kLevel},
    {"NaN", kNaN, 1, StopReason::kLevel},
    {"plus infinity", kInf, 1, StopReason::kInfinite},
};

class StoppingTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppingTest, EndsWhereTheTestsSay) {
  const StopCase& sc = GetParam();
  const std::vector<double> A(kDim * kDim, 0.0), b(kDim, 0.0);
  std::vector<double> x(kDim, kNaN);
  SolveReport report{};
  const double f =
      solveQuadraticReport(A.data(), b.data(), 2.0 * sc.level, x.data(), &report, nullptr, nullptr);
  EXPECT_BITS(sc.level, f);
  EXPECT_BITS(sc.level, report.objective);
  EXPECT_EQ(sc.passes, report.passes);
  EXPECT_EQ(static_cast<int>(sc.stop), report.stop);
  // Zero direction: 19 evaluations a pass (see the line-search examples).
  EXPECT_EQ(19 * sc.passes, report.evaluations);
  for (int i = 0; i < kDim; ++i) EXPECT_BITS(0.0, x[i]) << "x[" << i << "]";
}

INSTANTIATE_TEST_SUITE_P(Thresholds, StoppingTest, ::testing::ValuesIn(kStopCases), test::caseName);

// Records the direction of the first evaluation of every line search, over the
// literal evaluator.
struct DirectionRecorder : detail::ReferenceEvaluator {
  std::vector<std::vector<double>> directions;
  const double* lastDirection = nullptr;
  using detail::ReferenceEvaluator::ReferenceEvaluator;

  void gradientProduct(const double* x, double* g) {
    lastDirection = nullptr;
    detail::ReferenceEvaluator::gradientProduct(x, g);
  }
  double at(const double* x, const double* d, double t) {
    if (lastDirection == nullptr) directions.emplace_back(d, d + kDim);
    lastDirection = d;
    return detail::ReferenceEvaluator::at(x, d, t);
  }
  void pair(const double* x, const double* d, double t1, double t2, double& f1, double& f2) {
    f1 = at(x, d, t1);
    f2 = at(x, d, t2);
  }
};

TEST(Solve, FirstDirectionIsBWithZerosAsNegativeZero) {
  std::vector<double> A(kDim * kDim);
  for (int i = 0; i < kDim * kDim; ++i) A[i] = (i % 7) - 3.0;
  std::vector<double> b(kDim);
  for (int i = 0; i < kDim; ++i) b[i] = (i % 3 == 0) ? 0.0 : (i % 3 == 1 ? -0.0 : i * 0.5);
  std::vector<double> x(kDim, 0.0);
  DirectionRecorder ev(A.data(), b.data(), 1.0);
  detail::NoObserver none;
  detail::conjugateGradient(ev, b.data(), x.data(), none);
  ASSERT_FALSE(ev.directions.empty());
  for (int i = 0; i < kDim; ++i) {
    EXPECT_BITS(b[i] == 0.0 ? -0.0 : b[i], ev.directions[0][i]) << "d[" << i << "]";
  }
}

TEST(Solve, ZeroBAndCEndAfterOnePassAtZero) {
  std::vector<double> A(kDim * kDim);
  for (int i = 0; i < kDim * kDim; ++i) A[i] = 1.0 / (1 + i % 11);
  const std::vector<double> b(kDim, 0.0);
  std::vector<double> x(kDim, 5.0);
  SolveReport report{};
  EXPECT_BITS(0.0,
              solveQuadraticReport(A.data(), b.data(), 0.0, x.data(), &report, nullptr, nullptr));
  EXPECT_EQ(1u, report.passes);
  EXPECT_EQ(static_cast<int>(StopReason::kLevel), report.stop);
  for (int i = 0; i < kDim; ++i) EXPECT_BITS(0.0, x[i]) << "x[" << i << "]";
}

// A driver-level evaluator whose product A'x is scripted pass by pass and
// whose objective is flat within a pass, so that x never moves: the
// directions then follow from the scripted gradients alone. Passes 1 and 2
// return 100 and 50, which both continue; pass 3 returns 0, which ends the run.
struct ScriptedEvaluator {
  std::vector<std::vector<double>> products;  // A'x of passes 1, 2, 3
  std::vector<std::vector<double>> directions;
  std::uint64_t evaluations = 0;
  std::size_t pass = 0;

  void gradientProduct(const double*, double* g) {
    for (int i = 0; i < kDim; ++i) g[i] = products[pass][i];
    ++pass;
  }
  double at(const double*, const double* d, double) {
    ++evaluations;
    if (directions.size() < pass) directions.emplace_back(d, d + kDim);
    return pass >= 3 ? 0.0 : std::ldexp(100.0, 1 - static_cast<int>(pass));
  }
  void pair(const double* x, const double* d, double t1, double t2, double& f1, double& f2) {
    f1 = at(x, d, t1);
    f2 = at(x, d, t2);
  }
};

std::vector<double> firstElement(double value) {
  std::vector<double> v(kDim, 0.0);
  v[0] = value;
  return v;
}

struct BetaCase {
  const char* name;
  double firstProduct;   // element 0 of A'x on pass 1 (b = 0, so g = A'x)
  double secondProduct;  // element 0 of A'x on pass 2
  double direction0;     // element 0 of the second direction
  double directionRest;  // the other elements, all alike
};

// d1 = -g1; beta = (g2 + r)·g2 / r·r with r = -g1; d2 = beta·d1 - g2.
const BetaCase kBetaCases[] = {
    // (0.5 - 1) * 0.5 / 1 = -0.25 is clipped: d2 = 0 * -1 - 0.5.
    {"negative", 1.0, 0.5, -0.5, -0.0},
    // 0 / 0 is NaN, clipped to 0: d2 = 0 * -0.0 - 0 everywhere.
    {"zero over zero", 0.0, 0.0, -0.0, -0.0},
    // -1e200 / Inf = -0.0 is clipped to +0.0: +0.0 * -0.0 - 0 = -0.0, where
    // the unclipped -0.0 would give +0.0.
    {"negative zero", 1e200, 1.0, -1.0, -0.0},
    // r·r underflows to 0: 1 / 0 = +Inf stays, Inf * -1e-200 - 1 = -Inf and
    // Inf * -0.0 is NaN.
    {"plus infinity", 1e-200, 1.0, -kInf, kNaN},
    // A positive coefficient is used as it is: (2 - 1) * 2 / 1 = 2.
    {"positive", 1.0, 2.0, 2.0 * -1.0 - 2.0, -0.0},
};

class BetaTest : public ::testing::TestWithParam<BetaCase> {};

TEST_P(BetaTest, SecondDirection) {
  const BetaCase& bc = GetParam();
  ScriptedEvaluator ev;
  ev.products = {firstElement(bc.firstProduct), firstElement(bc.secondProduct),
                 firstElement(bc.secondProduct)};
  const std::vector<double> b(kDim, 0.0);
  std::vector<double> x(kDim, 0.0);
  detail::NoObserver none;
  EXPECT_BITS(0.0, detail::conjugateGradient(ev, b.data(), x.data(), none));
  ASSERT_EQ(3u, ev.directions.size());
  EXPECT_BITS(bc.direction0, ev.directions[1][0]);
  for (int i = 1; i < kDim; ++i) EXPECT_BITS(bc.directionRest, ev.directions[1][i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Clipping, BetaTest, ::testing::ValuesIn(kBetaCases), test::caseName);

}  // namespace
}  // namespace marl
