// The Householder QR fit: answers known by construction, rank deficiency,
// certified NIST StRD fits, the scaled norm, bits independent of threads and
// grouping and equal to the plain loops of docs/bits.md, argument checks.
#include "fits/fits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bits.h"
#include "kernels/kernels.h"
#include "marl/solver.h"
#include "nist_fits.h"
#include "qr_scales.h"

namespace {

using marl::kDim;
using marl::Status;
constexpr std::size_t kColumns = static_cast<std::size_t>(kDim);

// A fit: M (rows x kDim, column-major), one column y, and the expected x.
struct Fit {
  std::size_t rows = 0;
  std::vector<double> M;
  std::vector<double> y;
  std::vector<double> x;
  int rank = kDim;

  explicit Fit(std::size_t r) : rows(r), M(r * kColumns), y(r), x(kColumns) {}
  double& at(std::size_t i, std::size_t j) { return M[j * rows + i]; }
  // y = sum of M(:, j) * x(j): small integers throughout, so every sum is exact.
  void formY() {
    for (std::size_t i = 0; i < rows; ++i) {
      double s = 0.0;
      for (std::size_t j = 0; j < kColumns; ++j) s += at(i, j) * x[j];
      y[i] = s;
    }
  }
};

// Integers in -8 .. 8 from a fixed linear congruential sequence: a dense
// design of full rank.
Fit integerDesign(std::size_t rows) {
  Fit f(rows);
  std::uint64_t state = 12345;
  for (double& v : f.M) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<double>(static_cast<int>((state >> 33) % 17) - 8);
  }
  for (std::size_t j = 0; j < kColumns; ++j)
    f.x[j] = static_cast<double>(2 * static_cast<int>(j) - 69);
  return f;
}

struct Solved {
  std::vector<double> X;
  int rank = -1;
  Status status = Status::kOk;
};

Solved solve(const double* M, std::size_t rows, const double* Y, std::size_t count,
             unsigned threads = 1, bool refine = true) {
  Solved s;
  s.X.assign(kColumns * count, 0.0);
  std::vector<double> work(marl::detail::qrWorkspaceDoubles(rows, threads));
  s.status = marl::detail::qrFit(M, rows, Y, count, s.X.data(), &s.rank, refine, work.data(),
                                 work.size(), threads);
  return s;
}

Solved solve(const Fit& f) { return solve(f.M.data(), f.rows, f.y.data(), 1); }

// Correct digits of x against a nonzero certified value c.
double lre(double x, double c) { return marl::test::logRelativeError(x, c); }

// Entry (i, j) of the 128 x 128 Sylvester-Hadamard matrix: +-1 by the parity
// of the bits i and j share; its columns are orthogonal.
double hadamard(std::size_t i, std::size_t j) {
  int parity = 0;
  for (std::size_t b = i & j; b != 0; b >>= 1) parity ^= static_cast<int>(b & 1);
  return parity == 0 ? 1.0 : -1.0;
}

// Columns 0 .. 68 of the Hadamard matrix, x(j) = 2j - 69 and y = M x + h with
// h = Hadamard column 100, orthogonal to every column of M: the least-squares
// answer is x exactly, with residual h, and the condition number 1, so every
// coefficient's error must be within some hundred units in the last place of
// the largest, |x(0)| = 69 (2^-46 * 69, about 1e-12). Also with column 0
// zero: the reflectors after a dropped column must still start at row 0, or
// they fit rows 1 .. 127 alone, where h is no longer orthogonal to M.
TEST(QrFit, OrthogonalColumnsWithAResidualGiveTheConstructedAnswer) {
  for (const bool zeroFirst : {false, true}) {
    Fit f(128);
    for (std::size_t i = 0; i < 128; ++i) {
      for (std::size_t j = 0; j < kColumns; ++j) f.at(i, j) = hadamard(i, j);
      if (zeroFirst) f.at(i, 0) = 0.0;
    }
    for (std::size_t j = 0; j < kColumns; ++j) {
      f.x[j] = static_cast<double>(2 * static_cast<int>(j) - 69);
    }
    if (zeroFirst) f.x[0] = 0.0;
    f.formY();
    for (std::size_t i = 0; i < 128; ++i) f.y[i] += hadamard(i, 100);
    for (const bool refine : {true, false}) {
      const Solved s = solve(f.M.data(), f.rows, f.y.data(), 1, 1, refine);
      ASSERT_EQ(s.status, Status::kOk);
      EXPECT_EQ(s.rank, zeroFirst ? kDim - 1 : kDim);
      for (std::size_t j = 0; j < kColumns; ++j) {
        EXPECT_LE(std::fabs(s.X[j] - f.x[j]), 0x1p-46 * 69)
            << (zeroFirst ? "zero first column, " : "") << (refine ? "refined" : "plain") << ", x("
            << j << ") = " << s.X[j];
      }
    }
  }
}

// Rank deficiency: each case changes the integer design, and y uses only the
// columns that stay, so the basic solution is exact: x(j) as constructed for
// the kept columns, 0 for the dropped ones.
struct RankCase {
  const char* name;
  std::size_t rows;
  int rank;
  std::function<void(Fit&)> change;  // also sets x(j) = 0 for dropped j
};
// Named by its name: GoogleTest would otherwise print the case's bytes,
// padding included, which valgrind rightly calls uninitialised.
void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

const RankCase kRankCases[] = {
    {"full", 120, 69, [](Fit&) {}},
    // The zero column first: the next reflectors must still start at row 0.
    {"zero-first-column", 120, 68,
     [](Fit& f) {
       for (std::size_t i = 0; i < f.rows; ++i) f.at(i, 0) = 0.0;
       f.x[0] = 0.0;
     }},
    // Seven real columns, the other 62 zero (a padded small regression).
    {"zero-padded", 120, 7,
     [](Fit& f) {
       for (std::size_t j = 7; j < kColumns; ++j) {
         for (std::size_t i = 0; i < f.rows; ++i) f.at(i, j) = 0.0;
         f.x[j] = 0.0;
       }
     }},
    {"duplicate-column", 120, 68,
     [](Fit& f) {
       for (std::size_t i = 0; i < f.rows; ++i) f.at(i, 5) = f.at(i, 2);
       f.x[5] = 0.0;
     }},
    // Dependent only up to rounding once the earlier reflectors are applied.
    {"combination", 120, 68,
     [](Fit& f) {
       for (std::size_t i = 0; i < f.rows; ++i) f.at(i, 9) = f.at(i, 1) + 2.0 * f.at(i, 3);
       f.x[9] = 0.0;
     }},
    // Fewer rows than columns: the first 10 columns interpolate y.
    {"ten-rows", 10, 10,
     [](Fit& f) {
       for (std::size_t j = 10; j < kColumns; ++j) f.x[j] = 0.0;
     }},
    {"one-row", 1, 1,
     [](Fit& f) {
       f.at(0, 0) = 3.0;
       for (std::size_t j = 1; j < kColumns; ++j) f.x[j] = 0.0;
     }},
    {"all-zero", 30, 0,
     [](Fit& f) {
       for (double& v : f.M) v = 0.0;
       for (double& v : f.x) v = 0.0;
     }},
};

class QrRank : public ::testing::TestWithParam<RankCase> {};

TEST_P(QrRank, DroppedColumnsGetZeroAndTheOthersTheFit) {
  const RankCase& c = GetParam();
  Fit f = integerDesign(c.rows);
  c.change(f);
  f.formY();
  const Solved s = solve(f);
  ASSERT_EQ(s.status, Status::kOk);
  EXPECT_EQ(s.rank, c.rank);
  for (std::size_t j = 0; j < kColumns; ++j) {
    if (f.x[j] == 0.0) {
      EXPECT_BITS(0.0, s.X[j]) << "x(" << j << ")";
    } else {
      EXPECT_GE(lre(s.X[j], f.x[j]), 11.0)
          << "x(" << j << ") = " << s.X[j] << ", expected " << f.x[j];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, QrRank, ::testing::ValuesIn(kRankCases), marl::test::caseName);

// NIST StRD problems, padded with zero columns to kDim. Each coefficient
// must come within one digit of what Octave 7.3 gets on this machine
// (tests/accuracy/octave_lre.m): the refined fit within one digit of the
// better of M\y on the padded M and M\y on the real columns alone (where
// Octave takes a Householder QR), the plain fit within one digit of the
// latter.
struct CertifiedCase {
  const char* name;
  marl::test::CertifiedFit (*build)();
  std::vector<double> octaveBest;  // LRE per real coefficient
  std::vector<double> octaveQr;
};

const CertifiedCase kCertifiedCases[] = {
    {"Wampler1",
     marl::test::wampler1,
     {10.8, 10.4, 11.5, 11.5, 12.5, 14.1},
     {9.0, 9.5, 10.1, 11.0, 12.4, 14.1}},
    {"Wampler2",
     marl::test::wampler2,
     {12.3, 10.2, 10.3, 11.3, 11.5, 11.8},
     {12.3, 10.2, 10.3, 11.3, 11.5, 11.8}},
    {"Longley",
     marl::test::longley,
     {12.2, 11.0, 12.0, 12.6, 13.5, 11.5, 12.2},
     {12.2, 11.0, 12.0, 12.6, 13.5, 11.5, 12.2}},
};

class QrCertified : public ::testing::TestWithParam<CertifiedCase> {};

TEST_P(QrCertified, CoefficientsWithinOneDigitOfOctave) {
  const CertifiedCase& c = GetParam();
  const marl::test::CertifiedFit f = c.build();
  for (const bool refine : {true, false}) {
    const std::vector<double>& octave = refine ? c.octaveBest : c.octaveQr;
    const Solved s = solve(f.M.data(), f.rows, f.y.data(), 1, 1, refine);
    ASSERT_EQ(s.status, Status::kOk);
    EXPECT_EQ(s.rank, static_cast<int>(f.certified.size()));
    for (std::size_t j = 0; j < kColumns; ++j) {
      if (j >= f.certified.size()) {
        EXPECT_BITS(0.0, s.X[j]) << "x(" << j << ")";
      } else {
        EXPECT_GE(lre(s.X[j], f.certified[j]), octave[j] - 1.0)
            << (refine ? "refined" : "plain") << " x(" << j << ") = " << s.X[j];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Nist, QrCertified, ::testing::ValuesIn(kCertifiedCases),
                         marl::test::caseName);

// Entries whose plain sum of squares would overflow or underflow; the
// results are exact, the power-of-two scaling being exact here.
TEST(QrScaledNorm, HugeTinyAndSpecialEntries) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  struct Case {
    std::vector<double> x;
    double norm;
  };
  const Case cases[] = {
      {{}, 0.0},
      {{0.0, -0.0}, 0.0},
      {{3.0, -4.0}, 5.0},
      {{std::ldexp(3.0, 1000), std::ldexp(-4.0, 1000)}, std::ldexp(5.0, 1000)},
      {{std::ldexp(3.0, 1020), std::ldexp(4.0, 1020)}, std::ldexp(5.0, 1020)},
      {{std::ldexp(3.0, -1070), std::ldexp(4.0, -1070)}, std::ldexp(5.0, -1070)},
      {{0.0, nan}, nan},
      {{1.0, inf, 2.0}, inf},
      {{inf, nan}, nan},
  };
  for (const Case& c : cases) {
    EXPECT_BITS(c.norm, marl::detail::scaledNorm(c.x.data(), c.x.size()));
  }
}

// x * 2^n rounded once, from the value's binary form: exact in the normal
// range, correctly rounded (ties to even) in the subnormal one, signed zeros
// and infinities beyond it.
TEST(QrScale, TimesPowerOfTwoRoundsOnce) {
  const double tiny = std::ldexp(1.0, -1074);  // the smallest subnormal
  const double inf = INFINITY;
  struct Case {
    double x;
    int n;
    double expected;
  };
  const Case cases[] = {
      {1.5, 3, 12.0},
      {-1.5, -1022, std::ldexp(-1.5, -1022)},
      {1.0, -1074, tiny},
      {1.0, -1075, 0.0},         // half the smallest: the tie goes to even, 0
      {1.5, -1075, tiny},        // 0.75 of it: up
      {3.0, -1075, 2.0 * tiny},  // 1.5 of it: the tie goes to even, 2
      {-1.0, -1076, -0.0},       // a quarter: a signed zero
      {0x1.fffffffffffffp-1, -1022, std::ldexp(1.0, -1022)},  // a tie, up into the normals
      {tiny, 1074, 1.0},                                      // a subnormal scaled up is exact
      {std::ldexp(3.0, -1074), 1100, std::ldexp(3.0, 26)},
      {0.75, 1024, std::ldexp(1.5, 1023)},
      {1.0, 1024, inf},
      {-1.0, 5000, -inf},
      {1.0, -5000, 0.0},
      {0.0, 7, 0.0},
      {-0.0, -7, -0.0},
      {inf, -3000, inf},
  };
  for (const Case& c : cases) {
    EXPECT_BITS(c.expected, marl::detail::timesPowerOfTwo(c.x, c.n)) << c.x << " * 2^" << c.n;
  }
  EXPECT_TRUE(std::isnan(marl::detail::timesPowerOfTwo(std::nan(""), 9)));
}

// |(3, 4) * 2^t|^2 = 25 * 2^2t through the whole range: exact while
// normal (up to 2^1019, 25 being 1.5625 * 2^4), +Inf beyond, and rounded
// once, as the C library's ldexp rounds 25 * 2^2t, among the subnormals.
TEST(QrScale, SumOfSquaresInTheDataUnits) {
  for (const int t : {-1074, -560, -537, -530, -520, -511, -1, 0, 509, 510, 520, 1000}) {
    const double x[] = {std::ldexp(3.0, t), std::ldexp(-4.0, t), 0.0};
    EXPECT_BITS(std::ldexp(25.0, 2 * t), marl::detail::sumOfSquares(x, 3)) << "t = " << t;
    const marl::detail::ScaledSquares q = marl::detail::scaledSumOfSquares(x, 3);
    EXPECT_BITS(25.0, std::ldexp(q.sum, q.exponent - 2 * t)) << "t = " << t;
  }
  const double bad[] = {1.0, static_cast<double>(INFINITY)};
  EXPECT_BITS(static_cast<double>(INFINITY), marl::detail::sumOfSquares(bad, 2));
}

// The same data in units from 2^-1074 to 2^1000: the fit sees the same
// problem, so X is the same bits and so is the rank, plain and refined,
// where the sums of the unscaled data would underflow (2^-40 of a column's
// norm below 2^-1034, the products of the reflectors among the subnormals)
// or overflow. And each column in its own units, 2^s_j from 2^-1000 to
// 2^1000: x(j) moves by exactly 2^-s_j.
TEST(QrScale, PowersOfTwoChangeNoBit) {
  const marl::test::ScaledFit unit = marl::test::scaledFit(0);
  for (const bool refine : {true, false}) {
    const Solved base = solve(unit.M.data(), unit.rows, unit.y.data(), 1, 1, refine);
    ASSERT_EQ(base.status, Status::kOk);
    ASSERT_EQ(base.rank, kDim);
    for (const int t : marl::test::kScales) {
      const marl::test::ScaledFit f = marl::test::scaledFit(t);
      const Solved s = solve(f.M.data(), f.rows, f.y.data(), 1, 1, refine);
      ASSERT_EQ(s.status, Status::kOk);
      EXPECT_EQ(s.rank, kDim) << "2^" << t;
      for (std::size_t j = 0; j < kColumns; ++j) {
        EXPECT_BITS(base.X[j], s.X[j])
            << "2^" << t << (refine ? " refined" : " plain") << ", x(" << j << ")";
      }
    }
    marl::test::ScaledFit columns = unit;
    std::vector<int> shift(kColumns);
    for (std::size_t j = 0; j < kColumns; ++j) {
      shift[j] = static_cast<int>((j * 613) % 2001) - 1000;
      for (std::size_t i = 0; i < unit.rows; ++i) {
        double& v = columns.M[j * unit.rows + i];
        v = std::ldexp(v, shift[j]);
      }
    }
    const Solved s = solve(columns.M.data(), columns.rows, columns.y.data(), 1, 1, refine);
    ASSERT_EQ(s.status, Status::kOk);
    EXPECT_EQ(s.rank, kDim);
    for (std::size_t j = 0; j < kColumns; ++j) {
      EXPECT_BITS(std::ldexp(base.X[j], -shift[j]), s.X[j]) << "column scaled by 2^" << shift[j];
    }
  }
}

// A NaN or an Inf in M reaches the results instead of being dropped as a
// dependent column.
TEST(QrFit, NonFiniteEntriesReachTheResults) {
  for (const double bad : {std::nan(""), static_cast<double>(INFINITY)}) {
    Fit f = integerDesign(100);
    f.formY();
    f.at(40, 3) = bad;
    const Solved s = solve(f);
    ASSERT_EQ(s.status, Status::kOk);
    EXPECT_EQ(s.rank, kDim);
    EXPECT_TRUE(std::isnan(s.X[3])) << s.X[3];
    EXPECT_TRUE(std::isnan(s.X[0])) << s.X[0];
  }
}

// The fit as docs/bits.md defines it, one column at a time in the plainest
// loops, written from that text: the reference the grouped and threaded
// code must match bit for bit. The inexact fits below have columns whose
// largest entries are not powers of two, so the scaling shows.
std::vector<double> referenceFit(const Fit& f, bool refine) {
  const std::size_t m = f.rows;
  // The exponent that brings the largest |x(i)| into [0.5, 1), clamped.
  auto exponentOf = [](const double* x, std::size_t n) {
    double big = 0.0;
    for (std::size_t i = 0; i < n; ++i) big = std::fabs(x[i]) > big ? std::fabs(x[i]) : big;
    int k = 0;
    if (big > 0.0 && big <= 1.7976931348623157e308) {
      int e;
      std::frexp(big, &e);
      k = std::min(1023, std::max(-1022, -e));
    }
    return k;
  };
  // Each column of M, and y, scaled by the power of two of its largest entry.
  std::vector<int> e(kColumns);
  std::vector<double> scaledM(f.M);
  for (std::size_t j = 0; j < kColumns; ++j) {
    e[j] = exponentOf(&f.M[j * m], m);
    for (std::size_t i = 0; i < m; ++i) scaledM[j * m + i] = f.M[j * m + i] * std::ldexp(1.0, e[j]);
  }
  const int ye = exponentOf(f.y.data(), m);
  std::vector<double> scaledY(m);
  for (std::size_t i = 0; i < m; ++i) scaledY[i] = f.y[i] * std::ldexp(1.0, ye);
  std::vector<double> a(scaledM);
  std::vector<std::ptrdiff_t> pivot(kColumns, -1);
  std::vector<double> diag(kColumns, 0.0);
  std::vector<double> tau(kColumns, 0.0);
  auto norm = [&exponentOf](const double* x, std::size_t n) {
    const int k = exponentOf(x, n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      sum = sum + (x[i] * std::ldexp(1.0, k)) * (x[i] * std::ldexp(1.0, k));
    }
    return std::sqrt(sum) * std::ldexp(1.0, -k);
  };
  // H_j c on rows r .. m-1: w = v'c, t = tau*w, c = c - t*v.
  auto apply = [&](std::size_t j, double* col) {
    const std::size_t r = static_cast<std::size_t>(pivot[j]);
    const double* v = &a[j * m];
    double w = 0.0;
    for (std::size_t i = r; i < m; ++i) w = w + v[i] * col[i];
    const double t = tau[j] * w;
    for (std::size_t i = r; i < m; ++i) col[i] = col[i] - t * v[i];
  };
  std::size_t r = 0;
  for (std::size_t j = 0; j < kColumns; ++j) {
    double* x = &a[j * m];
    const double whole = norm(&scaledM[j * m], m);
    const double s = r < m ? norm(x + r, m - r) : 0.0;
    if (s == 0.0 || s < 0x1p-40 * whole) continue;
    const double alpha = x[r];
    const double beta = std::signbit(alpha) ? s : -s;
    x[r] = 1.0;
    for (std::size_t i = r + 1; i < m; ++i) x[i] = x[i] / (alpha - beta);
    tau[j] = (beta - alpha) / beta;
    diag[j] = beta;
    pivot[j] = static_cast<std::ptrdiff_t>(r);
    for (std::size_t k = j + 1; k < kColumns; ++k) apply(j, &a[k * m]);
    ++r;
  }
  // R^-1 Q'y for one column.
  auto solveOnce = [&](std::vector<double> c) {
    for (std::size_t j = 0; j < kColumns; ++j) {
      if (pivot[j] >= 0) apply(j, c.data());
    }
    std::vector<double> out(kColumns, 0.0);
    for (int j = kDim - 1; j >= 0; --j) {
      if (pivot[j] < 0) continue;
      const std::size_t p = static_cast<std::size_t>(pivot[j]);
      double s = 0.0;
      for (std::size_t k = static_cast<std::size_t>(j) + 1; k < kColumns; ++k) {
        if (pivot[k] >= 0) s = s + a[k * m + p] * out[k];
      }
      out[j] = (c[p] - s) / diag[j];
    }
    return out;
  };
  std::vector<double> x = solveOnce(scaledY);
  if (refine) {
    std::vector<double> residual(m);
    for (std::size_t i = 0; i < m; ++i) {
      double s = 0.0;
      for (std::size_t j = 0; j < kColumns; ++j) {
        if (pivot[j] >= 0) s = s + scaledM[j * m + i] * x[j];
      }
      residual[i] = scaledY[i] - s;
    }
    const std::vector<double> d = solveOnce(residual);
    for (std::size_t j = 0; j < kColumns; ++j) x[j] = x[j] + d[j];
  }
  // Back to the units of M and y (exact here: every x(j) stays normal).
  for (std::size_t j = 0; j < kColumns; ++j) x[j] = std::ldexp(x[j], e[j] - ye);
  return x;
}

// Fits of several shapes with inexact data (so that every rounding shows):
// the integer design scaled by 1/3 and a column of y in thirds.
Fit inexactFit(std::size_t rows, bool dropOne) {
  Fit f = integerDesign(rows);
  for (double& v : f.M) v = v / 3.0 + 0.1;
  if (dropOne) {
    for (std::size_t i = 0; i < rows; ++i) f.at(i, 4) = 0.0;
  }
  for (std::size_t i = 0; i < rows; ++i) f.y[i] = static_cast<double>(i % 7) / 3.0 - 0.9;
  return f;
}

// Every kernel path, from the one list of names, forced for the fits of a
// test and skipped (saying so) where this build or CPU does not run it.
class QrPath : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const Status forced = marl::setKernelPath(GetParam());
    ASSERT_NE(forced, Status::kUnknownKernel);
    if (forced != Status::kOk) {
      GTEST_SKIP() << "the " << GetParam() << " path does not run on this build and CPU: skipped";
    }
  }
  void TearDown() override { ASSERT_EQ(Status::kOk, marl::setKernelPath(nullptr)); }
};

std::string pathName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

// Each path's QR kernels against the plain loops above: one column of Y
// (three lanes of the group padding) on shapes with fewer rows than columns,
// as many, one more, and a dropped column.
using QrPathDefinition = QrPath;
TEST_P(QrPathDefinition, EqualsThePlainLoopsOfTheDefinition) {
  struct Shape {
    std::size_t rows;
    bool dropOne;
  };
  for (const Shape shape :
       {Shape{1, false}, Shape{10, true}, Shape{69, false}, Shape{70, true}, Shape{257, false}}) {
    for (const bool refine : {false, true}) {
      const Fit f = inexactFit(shape.rows, shape.dropOne);
      const std::vector<double> expected = referenceFit(f, refine);
      const Solved s = solve(f.M.data(), f.rows, f.y.data(), 1, 1, refine);
      ASSERT_EQ(s.status, Status::kOk);
      for (std::size_t j = 0; j < kColumns; ++j) {
        EXPECT_BITS(expected[j], s.X[j])
            << "rows " << shape.rows << (refine ? ", refined" : "") << ", x(" << j << ")";
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(EveryKernelPath, QrPathDefinition,
                         ::testing::ValuesIn(marl::detail::kPathNames), pathName);

// Eleven columns of Y (two whole groups and a part) through 1, 2, 5 and all
// threads, and a workspace of one worker's size with 8 threads asked for,
// against each column solved alone.
TEST(QrBits, IndependentOfThreadsAndGrouping) {
  const std::size_t rows = 150;
  const std::size_t count = 11;
  Fit f = inexactFit(rows, false);
  std::vector<double> Y(rows * count);
  for (std::size_t i = 0; i < Y.size(); ++i) Y[i] = std::sin(0.37 * static_cast<double>(i));
  std::vector<double> alone(kColumns * count);
  for (std::size_t k = 0; k < count; ++k) {
    const Solved s = solve(f.M.data(), rows, Y.data() + k * rows, 1);
    ASSERT_EQ(s.status, Status::kOk);
    std::copy(s.X.begin(), s.X.end(), alone.begin() + static_cast<long>(k * kColumns));
  }
  for (const unsigned threads : {1u, 2u, 5u, 0u}) {
    const Solved s = solve(f.M.data(), rows, Y.data(), count, threads);
    ASSERT_EQ(s.status, Status::kOk);
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_BITS(alone[i], s.X[i]) << threads << " threads, column " << i / kColumns;
    }
  }
  std::vector<double> work(rows * (kColumns + marl::detail::kQrGroup));
  std::vector<double> X(kColumns * count);
  ASSERT_EQ(marl::detail::qrFit(f.M.data(), rows, Y.data(), count, X.data(), nullptr, true,
                                work.data(), work.size(), 8),
            Status::kOk);
  for (std::size_t i = 0; i < alone.size(); ++i) EXPECT_BITS(alone[i], X[i]);
}

// On one thread from 1,024 rows on, the columns of Y go by pairs of groups
// through each path's pair sweep: 19 columns (a whole pair, then a group of
// three) and 11 (a pair whose second group holds three), plain and refined,
// with a dropped column, against each column solved alone in a group. On 3
// and on all threads (whose workspace has room for pairs too) the workers
// factor M beside the solves, each in its own part of the scratch.
using QrPairs = QrPath;
TEST_P(QrPairs, GiveEachColumnItsBitsAlone) {
  const std::size_t rows = 1100;
  const Fit f = inexactFit(rows, true);
  for (const std::size_t count : {std::size_t{19}, std::size_t{11}}) {
    std::vector<double> Y(rows * count);
    for (std::size_t i = 0; i < Y.size(); ++i) Y[i] = std::sin(0.23 * static_cast<double>(i));
    for (const auto& [refine, threads] :
         {std::pair{false, 1u}, std::pair{true, 1u}, std::pair{true, 3u}, std::pair{true, 0u}}) {
      const Solved s = solve(f.M.data(), rows, Y.data(), count, threads, refine);
      ASSERT_EQ(s.status, Status::kOk);
      for (std::size_t k = 0; k < count; ++k) {
        const Solved alone = solve(f.M.data(), rows, Y.data() + k * rows, 1, 1, refine);
        ASSERT_EQ(alone.status, Status::kOk);
        for (std::size_t j = 0; j < kColumns; ++j) {
          EXPECT_BITS(alone.X[j], s.X[k * kColumns + j])
              << count << " columns, " << threads << " threads" << (refine ? ", refined" : "")
              << ", column " << k << ", x(" << j << ")";
        }
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(EveryKernelPath, QrPairs, ::testing::ValuesIn(marl::detail::kPathNames),
                         pathName);

// The factorization by groups (qrFactorOn) through each path's sweep, on 1, 3
// and 15 workers, against qrFactor, which takes the columns one by one on
// one thread: every double of F and of R's diagonal, every tau, pivot row
// and exponent. Fewer rows than columns, as many, and more; dropped columns
// inside the groups: a zero column (4), a copy of an earlier one (9 = 2) and
// the first of a group twice an earlier one (16 = 2 * column 0), so the rank
// is min(rows, 66).
using QrFactorBits = QrPath;
TEST_P(QrFactorBits, EqualColumnByColumnOnEveryWorkerCount) {
  const marl::detail::QrKernels& kernels = marl::detail::selectedTable().qr;
  for (const std::size_t rows :
       {std::size_t{5}, std::size_t{68}, std::size_t{69}, std::size_t{300}, std::size_t{2500}}) {
    Fit f = inexactFit(rows, true);
    for (std::size_t i = 0; i < rows; ++i) {
      f.at(i, 9) = f.at(i, 2);
      f.at(i, 16) = 2.0 * f.at(i, 0);
    }
    std::vector<double> F(rows * kColumns);
    double diag[kDim], tau[kDim];
    std::ptrdiff_t pivotRow[kDim];
    int exponent[kDim];
    const int rank =
        marl::detail::qrFactor(f.M.data(), rows, F.data(), diag, tau, pivotRow, exponent);
    EXPECT_EQ(rank, static_cast<int>(std::min<std::size_t>(rows, 66))) << rows << " rows";
    for (const unsigned workers : {1u, 3u, 15u}) {
      SCOPED_TRACE(::testing::Message() << rows << " rows, " << workers << " workers");
      std::vector<double> G(rows * kColumns, -1.0);
      std::vector<double> scratch(rows * marl::detail::kQrGroup * workers);
      marl::detail::QrFactorView view;
      EXPECT_EQ(rank, marl::detail::qrFactorOn(kernels, f.M.data(), rows, G.data(), &view,
                                               scratch.data(), workers));
      for (std::size_t k = 0; k < F.size(); ++k) {
        EXPECT_BITS(F[k], G[k]) << "F(" << k % rows << ", " << k / rows << ")";
      }
      for (std::size_t j = 0; j < kColumns; ++j) {
        EXPECT_BITS(diag[j], view.diag[j]) << "diag " << j;
        EXPECT_BITS(tau[j], view.tau[j]) << "tau " << j;
        EXPECT_EQ(pivotRow[j], view.pivotRow[j]) << "pivot row " << j;
        EXPECT_EQ(exponent[j], view.exponent[j]) << "exponent " << j;
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(EveryKernelPath, QrFactorBits,
                         ::testing::ValuesIn(marl::detail::kPathNames), pathName);

// Every path but the literal one against the literal path, bit for bit,
// plain and refined, on m = 300, 2,000 and 10,000 rows (a dropped column
// among them) and 7 columns of Y (a whole group and a part): the vector
// kernels give each column of Y its own lane in the scalar order. The paths
// come from the one list of names, and every table the build has is named
// there (Paths.EveryBuiltTableIsCompared), so none is left out.
using QrBits = QrPath;
TEST_P(QrBits, EveryKernelPathGivesTheLiteralBits) {
  const std::size_t count = 7;
  for (const std::size_t rows : {std::size_t{300}, std::size_t{2000}, std::size_t{10000}}) {
    const Fit f = inexactFit(rows, true);
    std::vector<double> Y(rows * count);
    for (std::size_t i = 0; i < Y.size(); ++i) Y[i] = std::cos(0.11 * static_cast<double>(i));
    for (const bool refine : {false, true}) {
      ASSERT_EQ(Status::kOk, marl::setKernelPath("literal"));
      const Solved literal = solve(f.M.data(), rows, Y.data(), count, 2, refine);
      ASSERT_EQ(Status::kOk, marl::setKernelPath(GetParam()));
      const Solved s = solve(f.M.data(), rows, Y.data(), count, 2, refine);
      ASSERT_EQ(literal.status, Status::kOk);
      ASSERT_EQ(s.status, Status::kOk);
      EXPECT_EQ(literal.rank, s.rank);
      for (std::size_t k = 0; k < literal.X.size(); ++k) {
        EXPECT_BITS(literal.X[k], s.X[k])
            << "rows " << rows << (refine ? ", refined" : "") << ", column " << k / kColumns
            << ", x(" << k % kColumns << ")";
      }
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Paths, QrBits,
                         ::testing::ValuesIn(marl::detail::kPathNames + 1,
                                             marl::detail::kPathNames + marl::detail::kPathCount),
                         pathName);

// The bits of the certified fits as the x86-64 GCC build gives them, once
// its fits passed the checks above, and as Clang, the aarch64 build and the
// MinGW build run under Wine gave them too: a build or CPU that rounds one
// operation differently, or orders one sum otherwise, shows here.
TEST(QrBits, SameAsTheRecordedBuild) {
  struct Recorded {
    marl::test::CertifiedFit (*build)();
    bool refine;
    std::vector<std::uint64_t> bits;
  };
  const Recorded recorded[] = {
      {marl::test::longley,
       true,
       {0xc14a9149513a6e59, 0x402e1fadb8eb5b88, 0xbfa256e4374327cb, 0xc000296e3e4e60fc,
        0xbff08818e53dc000, 0xbfaa2a513cf28ca5, 0x409c949b198a25a5}},
      {marl::test::longley,
       false,
       {0xc14a9149513a6f87, 0x402e1fadb8ec29ed, 0xbfa256e4374331e8, 0xc000296e3e4e61dd,
        0xbff08818e53dbefa, 0xbfaa2a513cf26675, 0x409c949b198a26ca}},
      {marl::test::wampler2,
       true,
       {0x3feffffffffffff6, 0x3fb9999999999a6b, 0x3f847ae147ae1191, 0x3f50624dd2f1ad9a,
        0x3f1a36e2eb1c3f8f, 0x3ee4f8b588e36990}},
      {marl::test::wampler2,
       false,
       {0x3fefffffffffff7a, 0x3fb9999999999c29, 0x3f847ae147ae0ee3, 0x3f50624dd2f1af3d,
        0x3f1a36e2eb1c3ee3, 0x3ee4f8b588e36992}},
  };
  for (const Recorded& r : recorded) {
    const marl::test::CertifiedFit f = r.build();
    const Solved s = solve(f.M.data(), f.rows, f.y.data(), 1, 1, r.refine);
    ASSERT_EQ(s.status, Status::kOk);
    for (std::size_t j = 0; j < r.bits.size(); ++j) {
      double expected;
      std::memcpy(&expected, &r.bits[j], sizeof expected);
      EXPECT_BITS(expected, s.X[j])
          << f.name << (r.refine ? " refined" : " plain") << ", x(" << j << ")";
    }
  }
}

// A workspace whose size would wrap around is reported as 0, not as a
// small number that a caller would allocate and overrun.
TEST(QrFit, WorkspaceTooLargeIsZero) {
  EXPECT_EQ(marl::detail::qrWorkspaceDoubles(SIZE_MAX / 70, 1), 0u);
  EXPECT_EQ(marl::detail::qrWorkspaceDoubles(SIZE_MAX / 8 / 85 + 1, 1), 0u);
  EXPECT_EQ(marl::detail::qrWorkspaceDoubles(1000, 3), 1000u * (69 + 3 * 8));
  // One thread has the room of two groups, to solve by pairs.
  EXPECT_EQ(marl::detail::qrWorkspaceDoubles(1000, 1), 1000u * (69 + 2 * 8));
}

TEST(QrFit, RejectsBadArgumentsAndWritesNothing) {
  const std::size_t rows = 20;
  std::vector<double> M(rows * kColumns, 1.0);
  std::vector<double> Y(rows * 2, 1.0);
  std::vector<double> work(rows * (kColumns + marl::detail::kQrGroup));
  const double kUntouched = -7.0;
  std::vector<double> X(kColumns * 2, kUntouched);
  struct Case {
    const char* name;
    const double* M;
    std::size_t rows;
    const double* Y;
    std::size_t count;
    double* X;
    double* work;
    std::size_t workDoubles;
    Status status;
  };
  const Case cases[] = {
      {"no rows", M.data(), 0, Y.data(), 2, X.data(), work.data(), work.size(), Status::kEmpty},
      {"no columns", M.data(), rows, Y.data(), 0, X.data(), work.data(), work.size(),
       Status::kEmpty},
      {"null M", nullptr, rows, Y.data(), 2, X.data(), work.data(), work.size(), Status::kNull},
      {"null work", M.data(), rows, Y.data(), 2, X.data(), nullptr, work.size(), Status::kNull},
      {"work too small", M.data(), rows, Y.data(), 2, X.data(), work.data(), work.size() - 1,
       Status::kNull},
      {"X inside Y", M.data(), rows, Y.data(), 2, Y.data(), work.data(), work.size(),
       Status::kOverlap},
      {"work is M", M.data(), rows, Y.data(), 2, X.data(), M.data(), work.size(), Status::kOverlap},
  };
  for (const Case& c : cases) {
    int rank = -1;
    EXPECT_EQ(
        marl::detail::qrFit(c.M, c.rows, c.Y, c.count, c.X, &rank, true, c.work, c.workDoubles, 1),
        c.status)
        << c.name;
    EXPECT_EQ(rank, -1) << c.name;
    for (const double v : X) EXPECT_BITS(kUntouched, v) << c.name;
  }
}

}  // namespace
