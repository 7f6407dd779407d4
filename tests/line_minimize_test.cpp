#include <cmath>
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

// The literal evaluator, recording the step of every call in order.
struct RecordingEvaluator : detail::ReferenceEvaluator {
  std::vector<double> steps;
  using detail::ReferenceEvaluator::ReferenceEvaluator;

  double at(const double* x, const double* d, double t) {
    steps.push_back(t);
    return detail::ReferenceEvaluator::at(x, d, t);
  }
  void pair(const double* x, const double* d, double t1, double t2, double& f1, double& f2) {
    f1 = at(x, d, t1);
    f2 = at(x, d, t2);
  }
};

enum class Direction { kFirstUnit, kZero, kNaNElement, kInfElement };

// One line minimization from x = 0 with A = diagonalValue * I, b = b0 * e0.
struct LineCase {
  const char* name;
  double diagonalValue;
  double b0;
  double c;
  Direction direction;
  int calls;
  std::vector<double> firstSteps;  // the steps of the first calls, in order
  std::vector<double> lastSteps;   // the steps of the last calls, in order
  double step;                     // the step applied to x
  double result;                   // NaN stands for any NaN
};

std::vector<double> directionFor(Direction kind) {
  std::vector<double> d(kDim, 0.0);
  if (kind != Direction::kZero) d[0] = 1.0;
  if (kind == Direction::kNaNElement) d[5] = kNaN;
  if (kind == Direction::kInfElement) d[5] = kInf;
  return d;
}

// One case a row, laid out by hand.
// clang-format off
const LineCase kLineCases[] = {
    {"parabola minimum at plus one", 2.0, 2.0, 2.0, Direction::kFirstUnit, 21,
     {0.0, 9.999999999999989e-06, 2.6179999999999973e-05, 0.016189999999999982,
      1.0000002371595456, 2.5918052008836905, 1.0000750067375697, 1.6079201941461208},
     {0.991959813550286, 1.004894449372044},
     1.0000750067375697, 5.626010768366996e-09},
    {"parabola minimum at minus one", 2.0, -2.0, 2.0, Direction::kFirstUnit, 21,
     {0.0, 9.999999999999989e-06, -1.6179999999999984e-05, -0.016179999999999983,
      -0.9999997637632712, -2.591820141532244},
     {},
     -1.0000745340653172, 5.555326865192001e-09},
    {"concave ray grows to the bound", -2.0, 0.0, 0.0, Direction::kFirstUnit, 60,
     {0.0, 9.999999999999989e-06},
     {},
     107399.39547424721, -11534630148.233753},
    {"zero direction", 2.0, 2.0, 2.0, Direction::kZero, 19,
     {0.0, 1e10, 2.618e10, 10000760000.0, 16179240000.0},
     {0.0, 81348550.64433545},
     0.0, 1.0},
    {"all values NaN", 2.0, 2.0, kNaN, Direction::kFirstUnit, 19,
     {0.0, 9.999999999999989e-06},
     {},
     0.0, kNaN},
    {"NaN in the direction", 2.0, 2.0, 2.0, Direction::kNaNElement, 7,
     {0.0, kNaN, kNaN, kNaN, kNaN, 0.0, kNaN},
     {},
     0.0, kNaN},
    {"infinity in the direction", 2.0, 2.0, 2.0, Direction::kInfElement, 7,
     {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
     {},
     0.0, kNaN},
};
// clang-format on

class LineMinimizeExample : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineMinimizeExample, MatchesWorkedNumbers) {
  const LineCase& lc = GetParam();
  std::vector<double> A(kDim * kDim, 0.0);
  for (int i = 0; i < kDim; ++i) A[i * kDim + i] = lc.diagonalValue;
  std::vector<double> b(kDim, 0.0);
  b[0] = lc.b0;
  const std::vector<double> d = directionFor(lc.direction);
  std::vector<double> x(kDim, 0.0);

  RecordingEvaluator ev(A.data(), b.data(), lc.c);
  const double result = detail::lineSearch(ev, x.data(), d.data());

  EXPECT_BITS(lc.result, result);
  ASSERT_EQ(static_cast<std::size_t>(lc.calls), ev.steps.size());
  EXPECT_EQ(ev.evaluations, ev.steps.size());
  for (std::size_t i = 0; i < lc.firstSteps.size(); ++i) {
    EXPECT_BITS(lc.firstSteps[i], ev.steps[i]) << "call " << i;
  }
  const std::size_t tail = ev.steps.size() - lc.lastSteps.size();
  for (std::size_t i = 0; i < lc.lastSteps.size(); ++i) {
    EXPECT_BITS(lc.lastSteps[i], ev.steps[tail + i]) << "call " << tail + i;
  }

  // x moved by step * d and nowhere else; 0 * NaN and 0 * Inf give NaN.
  for (int i = 0; i < kDim; ++i) EXPECT_BITS(0.0 + lc.step * d[i], x[i]) << "x[" << i << "]";

  // The public entry takes the same path and gives the same bits.
  std::vector<double> y(kDim, 0.0);
  EXPECT_BITS(result, lineMinimize(A.data(), b.data(), lc.c, y.data(), d.data()));
  for (int i = 0; i < kDim; ++i) EXPECT_BITS(x[i], y[i]) << "public entry, x[" << i << "]";
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, LineMinimizeExample, ::testing::ValuesIn(kLineCases),
                         test::caseName);

TEST(LineMinimize, ResultIsTheObjectiveAtTheNewPoint) {
  std::vector<double> A(kDim * kDim, 0.0);
  for (int i = 0; i < kDim; ++i) A[i * kDim + i] = 1.0 + i;
  std::vector<double> b(kDim), x(kDim), d(kDim);
  for (int i = 0; i < kDim; ++i) {
    b[i] = 0.25 * i - 3.0;
    x[i] = (i % 5) * 0.1;
    d[i] = 1.0 - (i % 4) * 0.5;
  }
  const std::vector<double> A0 = A, b0 = b, d0 = d;
  const double v = lineMinimize(A.data(), b.data(), 0.5, x.data(), d.data());
  const std::vector<double> zero(kDim, 0.0);
  EXPECT_BITS(objectiveAlongRay(A.data(), b.data(), 0.5, x.data(), zero.data(), 0.0), v);
  EXPECT_EQ(A0, A);
  EXPECT_EQ(b0, b);
  EXPECT_EQ(d0, d);
}

// A flat ray with a nonzero direction: all four candidates tie and the
// first end, t0 = 0, wins, so x keeps its values.
TEST(LineMinimize, TiesKeepTheFirstEnd) {
  std::vector<double> A(kDim * kDim, 0.0), b(kDim, 0.0), d(kDim, 0.0), x(kDim, 0.0);
  d[0] = 1.0;
  x[0] = 3.0;
  EXPECT_BITS(0.5, lineMinimize(A.data(), b.data(), 1.0, x.data(), d.data()));
  EXPECT_BITS(3.0, x[0]);
}

}  // namespace
}  // namespace marl
