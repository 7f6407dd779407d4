// The normal equations A = M'M, b = M'y, c = y'y: the literal loops on
// numbers worked by hand, every kernel path against them on tall, short,
// exact and non-finite data, and the fits from raw data against the normal
// equations and a single solve per column.
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bits.h"
#include "fits/fits.h"
#include "kernels/kernels.h"
#include "marl/marl.h"
#include "marl/solver.h"
#include "problems.h"

namespace marl {
namespace {

using detail::KernelTable;

constexpr std::size_t kMatrix = static_cast<std::size_t>(kDim) * kDim;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Equations {
  std::vector<double> A = std::vector<double>(kMatrix, -7.0);
  std::vector<double> b, c;
  explicit Equations(std::size_t count) : b(count * kDim, -7.0), c(count, -7.0) {}
};

Equations formOn(const KernelTable& table, const test::TestFit& f) {
  Equations e(f.count);
  EXPECT_EQ(Status::kOk, detail::normalEquationsOn(table, f.M.data(), f.rows, f.Y.data(), f.count,
                                                   e.A.data(), e.b.data(), e.c.data()));
  return e;
}

void expectSame(const Equations& want, const Equations& got) {
  for (std::size_t i = 0; i < kMatrix; ++i) {
    EXPECT_BITS(want.A[i], got.A[i]) << "A(" << i % kDim << ", " << i / kDim << ")";
  }
  for (std::size_t i = 0; i < want.b.size(); ++i) {
    EXPECT_BITS(want.b[i], got.b[i]) << "b(" << i % kDim << ", " << i / kDim << ")";
  }
  for (std::size_t i = 0; i < want.c.size(); ++i) EXPECT_BITS(want.c[i], got.c[i]) << "c " << i;
}

// Two rows: M(0, j) = 1 and M(1, j) = j, y = (2, 3). Then A(j, k) = 1 + j*k,
// b(j) = 2 + 3j and c = 4 + 9 = 13, all exact; column 0 is (-0, -0) in a
// second fixture, whose sums of -0 products must come out +0.
TEST(NormalEquations, LiteralLoopsOnNumbersWorkedByHand) {
  test::TestFit f{"hand", 2, 1, std::vector<double>(2 * kDim), {2.0, 3.0}};
  for (int j = 0; j < kDim; ++j) {
    f.M[j * 2 + 0] = 1.0;
    f.M[j * 2 + 1] = j;
  }
  const Equations e = formOn(detail::kLiteralTable, f);
  for (int j = 0; j < kDim; ++j) {
    for (int k = 0; k < kDim; ++k) EXPECT_EQ(1.0 + j * k, e.A[k * kDim + j]) << j << ", " << k;
    EXPECT_EQ(2.0 + 3.0 * j, e.b[j]) << j;
  }
  EXPECT_EQ(13.0, e.c[0]);

  // (-0)*1 + (-0)*0 summed from +0.0 is +0.0; (-0)*(-0) is +0.0 too.
  f.M[0] = -0.0;
  f.M[1] = -0.0;
  const Equations z = formOn(detail::kLiteralTable, f);
  for (int k = 0; k < kDim; ++k) {
    EXPECT_BITS(0.0, z.A[k * kDim + 0]) << k;
    EXPECT_BITS(0.0, z.A[0 * kDim + k]) << k;
  }
  EXPECT_BITS(0.0, z.b[0]);
}

// The order of a sum shows where a large term absorbs small ones: 2^53 + 1
// rounds back to 2^53 (ties to even), so in row order 2^53, 1, ..., 1, -2^53
// sums to 0, while any split or reordering of the sum gives a positive count
// of the ones. Placed in columns that fall into different lanes and tiles,
// over more rows than one chunk of the kernels, with the large terms in the
// first and the last row.
TEST(NormalEquations, EveryPathKeepsTheOrderOfEachSum) {
  const std::size_t rows = 77;
  const double big = 9007199254740992.0;  // 2^53
  test::TestFit f{"absorption", rows, 2, std::vector<double>(rows * kDim, 0.0),
                  std::vector<double>(2 * rows, 1.0)};
  for (int j : {0, 5, 37, 64, 68}) {
    for (std::size_t i = 0; i < rows; ++i) f.M[j * rows + i] = 1.0;
    f.M[j * rows + 0] = big;
    f.M[j * rows + rows - 1] = -big;
  }
  for (int j : {3, 41, 66}) {
    for (std::size_t i = 0; i < rows; ++i) f.M[j * rows + i] = 1.0;
  }
  f.Y[rows + 0] = big;  // column 2 of Y: 2^53, 1, ..., 1, -2^53
  f.Y[rows + rows - 1] = -big;
  for (const KernelTable* table : detail::availableTables()) {
    SCOPED_TRACE(table->name);
    const Equations e = formOn(*table, f);
    for (int j : {0, 5, 37, 64, 68}) {
      for (int k : {3, 41, 66}) {
        EXPECT_BITS(0.0, e.A[k * kDim + j]) << j << ", " << k;
        EXPECT_BITS(0.0, e.A[j * kDim + k]) << j << ", " << k;
      }
      EXPECT_BITS(0.0, e.b[j]) << j;  // y = 1: the column's own sum
    }
    EXPECT_BITS(0.0, e.b[kDim + 3]) << "b(3) of the second column";
    // 2^106 + 75 ones absorbed + 2^106: the squares of the large terms.
    EXPECT_BITS(2.0 * big * big, e.c[1]);
    EXPECT_BITS(static_cast<double>(rows), e.c[0]);
  }
}

// Data of many shapes: the fits of the shared test set (tall, short, square,
// exact, NaN or infinities in M or Y), and random data with row counts around
// the kernels' chunk of 32 rows and up to a tall 10000. Every kernel path and
// the public entry give the literal bits; NaN positions match.
std::vector<test::TestFit> shapes() {
  std::vector<test::TestFit> set = test::testFits();
  for (std::size_t rows : {1u, 5u, 31u, 32u, 33u, 68u, 70u, 10000u}) {
    test::Uniform u(rows);
    test::TestFit f{"random-" + std::to_string(rows), rows, 2, std::vector<double>(rows * kDim),
                    std::vector<double>(rows * 2)};
    for (double& v : f.M) v = u.next();
    for (double& v : f.Y) v = u.next();
    set.push_back(f);
  }
  // A NaN in the padded last lanes and an infinity in the last, short chunk.
  test::TestFit edges = set.back();
  edges.name = "nonfinite-edges";
  edges.M[68 * edges.rows + 9999] = kNaN;
  edges.M[65 * edges.rows + 9990] = kInf;
  edges.Y[3] = -kInf;
  set.push_back(edges);
  return set;
}

// Test-name suffix from a fit's name.
std::string fitName(const ::testing::TestParamInfo<test::TestFit>& info) {
  std::string name;
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

class EveryShape : public ::testing::TestWithParam<test::TestFit> {};

TEST_P(EveryShape, EveryPathGivesTheLiteralBits) {
  const test::TestFit& f = GetParam();
  const Equations literal = formOn(detail::kLiteralTable, f);
  for (const KernelTable* table : detail::availableTables()) {
    SCOPED_TRACE(table->name);
    expectSame(literal, formOn(*table, f));
  }
  SCOPED_TRACE("normalEquations");
  Equations e(f.count);
  ASSERT_EQ(Status::kOk, normalEquations(f.M.data(), f.rows, f.Y.data(), f.count, e.A.data(),
                                         e.b.data(), e.c.data()));
  expectSame(literal, e);
}

INSTANTIATE_TEST_SUITE_P(NormalEquations, EveryShape, ::testing::ValuesIn(shapes()), fitName);

// The test set's own formulation of the normal equations (row-major M, the
// full matrix summed rather than a mirrored triangle) gives the same bits.
TEST(NormalEquations, AgreeWithTheRowMajorFormulation) {
  for (const test::TestFit& f : test::testFits()) {
    SCOPED_TRACE(f.name);
    std::vector<double> rowMajor(f.rows * kDim);
    for (std::size_t i = 0; i < f.rows; ++i) {
      for (int j = 0; j < kDim; ++j) rowMajor[i * kDim + j] = f.M[j * f.rows + i];
    }
    const std::vector<double> y(f.Y.begin(), f.Y.begin() + f.rows);
    const test::TestProblem p = test::leastSquares(f.name, rowMajor, static_cast<int>(f.rows), y);
    const Equations e = formOn(detail::selectedTable(), f);
    for (std::size_t i = 0; i < kMatrix; ++i) EXPECT_BITS(p.A[i], e.A[i]) << i;
    for (int j = 0; j < kDim; ++j) EXPECT_BITS(p.b[j], e.b[j]) << j;
    EXPECT_BITS(p.c, e.c[0]);
  }
}

class EveryFit : public ::testing::TestWithParam<test::TestFit> {};

// Column n of the unequilibrated fit is solveQuadraticReport on A, b(:, n)
// and c(n) from normalEquations: bits, passes, evaluations and stop, on any
// thread count. (The default, equilibrated fit is that of the scaled
// problem: outcomes_test.cpp.)
TEST_P(EveryFit, IsTheNormalEquationsAndASolvePerColumn) {
  const test::TestFit& f = GetParam();
  Equations e(f.count);
  ASSERT_EQ(Status::kOk, normalEquations(f.M.data(), f.rows, f.Y.data(), f.count, e.A.data(),
                                         e.b.data(), e.c.data()));
  std::vector<double> single(f.count * kDim);
  std::vector<SolveReport> singleReports(f.count);
  for (std::size_t n = 0; n < f.count; ++n) {
    solveQuadraticReport(e.A.data(), &e.b[n * kDim], e.c[n], &single[n * kDim], &singleReports[n],
                         nullptr, nullptr);
  }
  for (unsigned threads : {1u, 3u, 0u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<double> X(f.count * kDim, -1.0);
    std::vector<marl_report> reports(f.count);
    marl_options options = MARL_OPTIONS_INIT;
    options.threads = threads;
    options.equilibrate = MARL_EQUILIBRATE_OFF;
    ASSERT_EQ(MARL_OK, marl_fit_with_options(f.M.data(), f.rows, f.Y.data(), f.count, X.data(),
                                             reports.data(), &options));
    for (std::size_t n = 0; n < f.count; ++n) {
      SCOPED_TRACE("column " + std::to_string(n));
      EXPECT_BITS(singleReports[n].objective, reports[n].objective);
      EXPECT_EQ(singleReports[n].passes, reports[n].passes);
      EXPECT_EQ(singleReports[n].evaluations, reports[n].evaluations);
      EXPECT_EQ(singleReports[n].stop, reports[n].stop);
      for (int k = 0; k < kDim; ++k) EXPECT_BITS(single[n * kDim + k], X[n * kDim + k]) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fit, EveryFit, ::testing::ValuesIn(test::testFits()), fitName);

// Invalid calls of the two entries, through the C functions: each returns
// its status and writes nothing.
TEST(NormalEquations, InvalidCallsReturnTheirStatusAndWriteNothing) {
  const std::size_t rows = 3;
  // M (3 x 69), Y (3 x 2), then room for the outputs.
  std::vector<double> data(rows * kDim + rows * 2 + kMatrix + 4 * kDim + 2, 1.0);
  double* M = data.data();
  double* Y = M + rows * kDim;
  double* A = Y + rows * 2;
  double* b = A + kMatrix;
  double* c = b + 2 * kDim;
  double* X = b;  // the fit writes X where the equations keep b
  std::vector<marl_report> reports(2);
  struct Case {
    const char* what;
    const double *M, *Y;
    std::size_t rows, count;
    double *A, *b, *c, *X;
    marl_report* reports;
    int status;
  };
  const Case cases[] = {
      {"no rows", M, Y, 0, 2, A, b, c, X, nullptr, MARL_ERROR_EMPTY},
      {"no columns", M, Y, rows, 0, A, b, c, X, nullptr, MARL_ERROR_EMPTY},
      {"null M", nullptr, Y, rows, 2, A, b, c, X, nullptr, MARL_ERROR_NULL},
      {"null Y", M, nullptr, rows, 2, A, b, c, X, nullptr, MARL_ERROR_NULL},
      {"output on M", M, Y, rows, 2, M + 5, M + 5, M + 5, M + 5, nullptr, MARL_ERROR_OVERLAP},
      {"output on Y", M, Y, rows, 2, Y + 5, Y + 5, Y + 5, Y + 5, nullptr, MARL_ERROR_OVERLAP},
      {"reports on Y", M, Y, rows, 2, A, b, c, X, reinterpret_cast<marl_report*>(Y),
       MARL_ERROR_OVERLAP},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<double> before(data);
    EXPECT_EQ(k.status, marl_fit(k.M, k.rows, k.Y, k.count, k.X, k.reports, 0));
    EXPECT_EQ(0, std::memcmp(before.data(), data.data(), data.size() * sizeof(double)));
    if (k.reports == nullptr) {
      EXPECT_EQ(k.status, marl_normal_equations(k.M, k.rows, k.Y, k.count, k.A, k.b, k.c));
      EXPECT_EQ(0, std::memcmp(before.data(), data.data(), data.size() * sizeof(double)));
    }
  }
  // Outputs of the normal equations overlapping one another, or null.
  EXPECT_EQ(MARL_ERROR_OVERLAP, marl_normal_equations(M, rows, Y, 2, A, A + kMatrix - 1, c));
  EXPECT_EQ(MARL_ERROR_OVERLAP, marl_normal_equations(M, rows, Y, 2, A, b, b + 2 * kDim - 1));
  EXPECT_EQ(MARL_ERROR_NULL, marl_normal_equations(M, rows, Y, 2, A, nullptr, c));
  EXPECT_EQ(MARL_ERROR_NULL, marl_fit(M, rows, Y, 2, nullptr, nullptr, 0));
}

}  // namespace
}  // namespace marl
