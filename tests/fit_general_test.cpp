// The general fit entry (marl_fit_general, fitLeastSquares with columns and
// weights): fewer than 69 columns bit for bit as the padded fit, lscov's
// statistics on designs whose values are exact in binary, weights, and the
// argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "bits.h"
#include "fits/fits.h"
#include "marl/marl.h"
#include "marl/solver.h"
#include "nist_fits.h"

namespace {

using marl::FitStatistics;
using marl::kDim;
using marl::Method;
using marl::Options;
using marl::SolveReport;
using marl::Status;
constexpr std::size_t kColumns = static_cast<std::size_t>(kDim);
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// rows x columns values from a fixed linear congruential sequence, integers
// in -8 .. 8 plus a fraction, so that the fits round.
std::vector<double> sequence(std::size_t n, std::uint32_t seed) {
  std::vector<double> v(n);
  std::uint32_t s = seed;
  for (double& x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<double>(static_cast<int>(s >> 24) % 17 - 8) + (s & 0xffu) / 256.0;
  }
  return v;
}

// M with zero columns added up to kDim.
std::vector<double> padded(const std::vector<double>& M, std::size_t rows, std::size_t columns) {
  std::vector<double> P(rows * kColumns, 0.0);
  for (std::size_t k = 0; k < rows * columns; ++k) P[k] = M[k];
  return P;
}

Options withMethod(Method method) {
  Options o;
  o.method = method;
  o.threads = 3;
  return o;
}

// Fewer than 69 columns: X is the padded fit's first rows bit for bit, the
// objective too; the QR stop and exit flag refer to the user's columns.
TEST(FitGeneral, FewerColumnsAreThePaddedFitBitForBit) {
  const std::size_t rows = 30;
  const std::size_t count = 5;
  for (const Method method : {Method::kCg, Method::kQr}) {
    for (const std::size_t columns : {std::size_t{1}, std::size_t{7}, std::size_t{68}}) {
      SCOPED_TRACE(testing::Message()
                   << "method " << static_cast<int>(method) << ", columns " << columns);
      const std::vector<double> M = sequence(rows * columns, 7u + static_cast<unsigned>(columns));
      const std::vector<double> Y = sequence(rows * count, 99u);
      const std::vector<double> P = padded(M, rows, columns);
      std::vector<double> wide(kColumns * count);
      std::vector<SolveReport> wideReports(count);
      ASSERT_EQ(marl::fitLeastSquares(P.data(), rows, Y.data(), count, wide.data(),
                                      wideReports.data(), withMethod(method)),
                Status::kOk);
      std::vector<double> X(columns * count);
      std::vector<SolveReport> reports(count);
      FitStatistics stats;
      ASSERT_EQ(marl::fitLeastSquares(M.data(), rows, columns, Y.data(), count, nullptr, X.data(),
                                      reports.data(), withMethod(method), &stats),
                Status::kOk);
      // 30 rows of sequence values: full column rank up to 30.
      const int rank = static_cast<int>(columns < rows ? columns : rows);
      // Conjugate gradients find no rank unless a statistic needs the
      // factorization.
      EXPECT_EQ(stats.rank, method == Method::kQr ? rank : -1);
      for (std::size_t n = 0; n < count; ++n) {
        for (std::size_t j = 0; j < columns; ++j) {
          EXPECT_BITS(wide[n * kColumns + j], X[n * columns + j]);
        }
        EXPECT_BITS(wideReports[n].objective, reports[n].objective);
        EXPECT_EQ(reports[n].passes, wideReports[n].passes);
        if (method == Method::kQr) {
          const bool full = static_cast<std::size_t>(rank) == columns;
          EXPECT_EQ(reports[n].stop, full ? MARL_STOP_QR : MARL_STOP_RANK_DEFICIENT);
          EXPECT_EQ(reports[n].exit_flag, full ? 1 : 3);
        } else {
          EXPECT_EQ(reports[n].stop, wideReports[n].stop);
          EXPECT_EQ(reports[n].exit_flag, wideReports[n].exit_flag);
        }
      }
    }
  }
}

// A QR fit with every statistic asked for hands its factorization to the
// statistics and forms the reports' objectives and the firstorderopt from
// the residuals the statistics sweep for groups of columns of Y: each is the
// bits of its own definition, one column at a time (fitObjective and
// fitOptimality on the padded design, the statistics on a factorization of
// their own), for counts that leave a partial group and for 1 and 3 threads.
TEST(FitGeneral, QrStatisticsFromTheFitsFactorsAndResidualsKeepTheirBits) {
  const std::size_t rows = 80;
  for (const std::size_t columns : {std::size_t{5}, kColumns - 29, kColumns}) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{6}}) {
      for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message()
                     << "columns " << columns << ", count " << count << ", threads " << threads);
        const std::vector<double> M =
            sequence(rows * columns, 11u + static_cast<unsigned>(columns));
        const std::vector<double> Y = sequence(rows * count, 5u + static_cast<unsigned>(count));
        const std::vector<double> P = padded(M, rows, columns);
        Options options = withMethod(Method::kQr);
        options.threads = threads;
        std::vector<double> X(columns * count), stdx(columns * count), mse(count);
        std::vector<double> S(columns * columns * count), optimality(count);
        std::vector<SolveReport> reports(count);
        FitStatistics stats;
        stats.stdx = stdx.data();
        stats.mse = mse.data();
        stats.covariance = S.data();
        stats.optimality = optimality.data();
        ASSERT_EQ(marl::fitLeastSquares(M.data(), rows, columns, Y.data(), count, nullptr, X.data(),
                                        reports.data(), options, &stats),
                  Status::kOk);
        // The padded fit's X and the statistics on their own factorization.
        std::vector<double> wide(kColumns * count);
        ASSERT_EQ(marl::fitLeastSquares(P.data(), rows, Y.data(), count, wide.data(), nullptr,
                                        withMethod(Method::kQr)),
                  Status::kOk);
        std::vector<double> stdx1(columns * count), mse1(count), S1(columns * columns * count);
        FitStatistics alone;
        alone.stdx = stdx1.data();
        alone.mse = mse1.data();
        alone.covariance = S1.data();
        marl::detail::ResidualOutputs outputs;
        outputs.statistics = &alone;
        ASSERT_EQ(marl::detail::fitStatistics(P.data(), rows, columns, Y.data(), count, wide.data(),
                                              1, nullptr, outputs),
                  Status::kOk);
        EXPECT_EQ(stats.rank, alone.rank);
        std::vector<double> r(rows);
        for (std::size_t n = 0; n < count; ++n) {
          const double objective = marl::detail::fitObjective(P.data(), rows, Y.data() + n * rows,
                                                              wide.data() + n * kColumns, r.data());
          EXPECT_BITS(objective, reports[n].objective);
          EXPECT_BITS(marl::detail::fitOptimality(P.data(), rows, r.data()), optimality[n]);
          EXPECT_EQ(reports[n].stop, MARL_STOP_QR);
          EXPECT_BITS(mse1[n], mse[n]);
        }
        for (std::size_t k = 0; k < columns * count; ++k) EXPECT_BITS(stdx1[k], stdx[k]);
        for (std::size_t k = 0; k < S.size(); ++k) EXPECT_BITS(S1[k], S[k]);
        // fitOptimality's QR columns, shared out over the threads.
        std::vector<double> spread(count);
        ASSERT_EQ(marl::fitOptimality(P.data(), rows, Y.data(), count, wide.data(), options,
                                      spread.data()),
                  Status::kOk);
        for (std::size_t n = 0; n < count; ++n) EXPECT_BITS(optimality[n], spread[n]);
      }
    }
  }
}

// Statistics that factorize the design themselves (a CG fit's) do so on
// several workers once the rows allow (one per 500, at most 4): the bits of one
// worker, the factorization's scratch shared with the residuals' in the
// workspace.
TEST(FitGeneral, OwnFactorizationOfTheStatisticsGivesTheBitsOfOneWorker) {
  const std::size_t rows = 9000;
  const std::size_t count = 3;
  const std::vector<double> P = padded(sequence(rows * kColumns, 41u), rows, kColumns);
  const std::vector<double> Y = sequence(rows * count, 43u);
  std::vector<double> X(kColumns * count);
  ASSERT_EQ(marl::fitLeastSquares(P.data(), rows, Y.data(), count, X.data(), nullptr,
                                  withMethod(Method::kQr)),
            Status::kOk);
  std::vector<double> stdx[2], mse[2], S[2];
  for (const unsigned threads : {1u, 4u}) {
    const std::size_t k = threads == 1 ? 0 : 1;
    stdx[k].assign(kColumns * count, 0.0);
    mse[k].assign(count, 0.0);
    S[k].assign(kColumns * kColumns * count, 0.0);
    FitStatistics stats;
    stats.stdx = stdx[k].data();
    stats.mse = mse[k].data();
    stats.covariance = S[k].data();
    marl::detail::ResidualOutputs outputs;
    outputs.statistics = &stats;
    ASSERT_EQ(marl::detail::fitStatistics(P.data(), rows, kColumns, Y.data(), count, X.data(),
                                          threads, nullptr, outputs),
              Status::kOk);
    EXPECT_EQ(stats.rank, static_cast<int>(kColumns));
  }
  for (std::size_t n = 0; n < count; ++n) EXPECT_BITS(mse[0][n], mse[1][n]);
  for (std::size_t k = 0; k < stdx[0].size(); ++k) EXPECT_BITS(stdx[0][k], stdx[1][k]);
  for (std::size_t k = 0; k < S[0].size(); ++k) EXPECT_BITS(S[0][k], S[1][k]);
}

// Columns (1, 0, 0, 0) * 2 and (2, 4, 0, 0): the reflectors are exact
// (v = e1, tau = 2 twice), R = [-2 -2; 0 -4], and
//   (M'M)^-1 = [20 -4; -4 4] / 64 = [0.3125 -0.0625; -0.0625 0.0625].
// y = (2, 4, 3, -1) is fitted exactly by x = (0, 1) on the first two rows,
// leaving r = (0, 0, 3, -1): |r|^2 = 10 on 4 - 2 degrees of freedom, mse 5.
// With the weights (1, 1, 4, 1) row 2 counts twice over (sqrt(4) = 2):
// r = (0, 0, 6, -1), |r|^2 = 37, mse 18.5.
struct ExactCase {
  const char* name;
  std::vector<double> weights;
  double mse;
};

class FitExact : public testing::TestWithParam<ExactCase> {};

TEST_P(FitExact, StatisticsAreLscovs) {
  const ExactCase& c = GetParam();
  const std::vector<double> M = {2, 0, 0, 0, 2, 4, 0, 0};
  const std::vector<double> Y = {2, 4, 3, -1};
  const double C[4] = {0.3125, -0.0625, -0.0625, 0.0625};
  for (const Method method : {Method::kQr, Method::kCg}) {
    SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method));
    double X[2];
    double stdx[2];
    double mse = 0.0;
    double S[4];
    double optimality = -1.0;
    SolveReport report{};
    FitStatistics stats;
    stats.stdx = stdx;
    stats.mse = &mse;
    stats.covariance = S;
    stats.optimality = &optimality;
    const double* w = c.weights.empty() ? nullptr : c.weights.data();
    ASSERT_EQ(marl::fitLeastSquares(M.data(), 4, 2, Y.data(), 1, w, X, &report, withMethod(method),
                                    &stats),
              Status::kOk);
    EXPECT_EQ(stats.rank, 2);
    if (method == Method::kCg) {
      // The design's statistics with the conjugate-gradient x: the same
      // covariance up to the run's own accuracy.
      EXPECT_NEAR(mse, c.mse, 1e-9 * c.mse);
      continue;
    }
    EXPECT_EQ(X[0], 0.0);
    EXPECT_EQ(X[1], 1.0);
    EXPECT_EQ(report.stop, MARL_STOP_QR);
    EXPECT_EQ(report.exit_flag, 1);
    EXPECT_BITS(c.mse * (4 - 2) * 0.5, report.objective);
    EXPECT_BITS(c.mse, mse);
    // D'r = 0 exactly: r lives on the rows where D is zero.
    EXPECT_BITS(0.0, optimality);
    for (int k = 0; k < 4; ++k) EXPECT_BITS(c.mse * C[k], S[k]);
    EXPECT_BITS(std::sqrt(c.mse * C[0]), stdx[0]);
    EXPECT_BITS(std::sqrt(c.mse * C[3]), stdx[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FitExact,
                         testing::Values(ExactCase{"unweighted", {}, 5.0},
                                         ExactCase{"unit weights", {1, 1, 1, 1}, 5.0},
                                         ExactCase{"row 2 weighted 4", {1, 1, 4, 1}, 18.5}),
                         marl::test::caseName);

// Column 2 = column 0 + column 1 (small integers: exactly): rank 2, the
// dropped column 0 in stdx and in its row and column of S, exit flag 3.
// Two rows on two independent columns leave no degree of freedom: NaN.
TEST(FitGeneral, RankDeficientAndNoDegreeOfFreedom) {
  const std::vector<double> M = {1, 2, 0, 3, 1, 1, 1, 1, 2, 3, 1, 4};
  const std::vector<double> Y = {1, 2, 3, 5};
  double X[3];
  double stdx[3];
  double mse = 0.0;
  double S[9];
  SolveReport report{};
  FitStatistics stats;
  stats.stdx = stdx;
  stats.mse = &mse;
  stats.covariance = S;
  ASSERT_EQ(marl::fitLeastSquares(M.data(), 4, 3, Y.data(), 1, nullptr, X, &report,
                                  withMethod(Method::kQr), &stats),
            Status::kOk);
  EXPECT_EQ(stats.rank, 2);
  EXPECT_EQ(report.stop, MARL_STOP_RANK_DEFICIENT);
  EXPECT_EQ(report.exit_flag, 3);
  EXPECT_BITS(0.0, X[2]);
  EXPECT_BITS(0.0, stdx[2]);
  EXPECT_GT(stdx[0], 0.0);
  EXPECT_GT(mse, 0.0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_BITS(0.0, S[2 * 3 + k]);
    EXPECT_BITS(0.0, S[k * 3 + 2]);
  }

  // Rows 0 and 1 only: m = rank = 2.
  const std::vector<double> few = {1, 2, 0, 3};
  ASSERT_EQ(marl::fitLeastSquares(few.data(), 2, 2, Y.data(), 1, nullptr, X, &report,
                                  withMethod(Method::kQr), &stats),
            Status::kOk);
  EXPECT_EQ(stats.rank, 2);
  EXPECT_TRUE(std::isnan(mse));
  for (int k = 0; k < 2; ++k) EXPECT_TRUE(std::isnan(stdx[k]));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(S[k]));
}

// A weight of 0 takes its row out exactly: every result is bit for bit the
// fit without the row, the degrees of freedom included.
TEST(FitGeneral, ZeroWeightIsTheRowRemoved) {
  const std::size_t rows = 12;
  const std::size_t columns = 4;
  const std::vector<double> M = sequence(rows * columns, 5u);
  const std::vector<double> Y = sequence(rows, 6u);
  std::vector<double> w = sequence(rows, 8u);
  for (double& v : w) v = std::fabs(v) + 0.5;
  w[0] = 0.0;
  w[7] = 0.0;
  // The other rows alone, with their weights.
  std::vector<double> M2;
  std::vector<double> Y2;
  std::vector<double> w2;
  for (std::size_t j = 0; j < columns; ++j) {
    for (std::size_t i = 0; i < rows; ++i) {
      if (w[i] != 0.0) M2.push_back(M[j * rows + i]);
    }
  }
  for (std::size_t i = 0; i < rows; ++i) {
    if (w[i] != 0.0) {
      Y2.push_back(Y[i]);
      w2.push_back(w[i]);
    }
  }
  for (const Method method : {Method::kCg, Method::kQr}) {
    struct Result {
      double X[4], stdx[4], mse, S[16];
      SolveReport report;
      int rank;
    } a{}, b{};
    for (Result* r : {&a, &b}) {
      FitStatistics stats;
      stats.stdx = r->stdx;
      stats.mse = &r->mse;
      stats.covariance = r->S;
      const bool whole = r == &a;
      ASSERT_EQ(
          marl::fitLeastSquares(whole ? M.data() : M2.data(), whole ? rows : rows - 2, columns,
                                whole ? Y.data() : Y2.data(), 1, whole ? w.data() : w2.data(), r->X,
                                &r->report, withMethod(method), &stats),
          Status::kOk);
      r->rank = stats.rank;
    }
    EXPECT_EQ(a.rank, b.rank);
    EXPECT_BITS(b.mse, a.mse);
    EXPECT_BITS(b.report.objective, a.report.objective);
    for (std::size_t j = 0; j < columns; ++j) {
      EXPECT_BITS(b.X[j], a.X[j]);
      EXPECT_BITS(b.stdx[j], a.stdx[j]);
    }
    for (std::size_t k = 0; k < columns * columns; ++k) EXPECT_BITS(b.S[k], a.S[k]);
  }
}

// Every way marl_fit_general refuses a call, before it writes anything.
TEST(FitGeneral, RefusesBadArgumentsBeforeWriting) {
  const std::vector<double> M = sequence(8 * 2, 3u);
  const std::vector<double> Y = sequence(8, 4u);
  const std::vector<double> good(8, 1.0);
  struct Case {
    const char* name;
    std::size_t columns;
    std::vector<double> weights;  // empty: none
    bool wrongStatisticsSize;
    bool stdxOnY;
    int expected;
  };
  std::vector<double> negative = good;
  negative[3] = -1.0;
  std::vector<double> nan = good;
  nan[5] = kNaN;
  std::vector<double> inf = good;
  inf[0] = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"no columns", 0, {}, false, false, MARL_ERROR_COLUMNS},
      {"70 columns", 70, {}, false, false, MARL_ERROR_COLUMNS},
      {"negative weight", 2, negative, false, false, MARL_ERROR_WEIGHTS},
      {"NaN weight", 2, nan, false, false, MARL_ERROR_WEIGHTS},
      {"infinite weight", 2, inf, false, false, MARL_ERROR_WEIGHTS},
      {"every weight 0", 2, std::vector<double>(8, 0.0), false, false, MARL_ERROR_WEIGHTS},
      {"statistics of another size", 2, {}, true, false, MARL_ERROR_OPTIONS},
      {"stdx overlaps Y", 2, {}, false, true, MARL_ERROR_OVERLAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double X[2] = {7.0, 7.0};
    std::vector<double> Ycopy = Y;
    double stdx[2] = {7.0, 7.0};
    marl_fit_statistics stats = {
        sizeof stats, c.stdxOnY ? Ycopy.data() + 1 : stdx, nullptr, nullptr, nullptr, -5};
    if (c.wrongStatisticsSize) stats.size = sizeof stats - 1;
    EXPECT_EQ(marl_fit_general(M.data(), 8, c.columns, Ycopy.data(), 1,
                               c.weights.empty() ? nullptr : c.weights.data(), X, nullptr, nullptr,
                               &stats),
              c.expected);
    EXPECT_EQ(X[0], 7.0);
    EXPECT_EQ(stdx[0], 7.0);
    EXPECT_EQ(stats.rank, -5);
  }
}

// NIST's Longley through the C entry, 7 columns: full rank, exit flag 1,
// and the certified standard deviations of the estimates and of the
// residual to at least 11.4 correct digits (Octave's lscov reaches 12.4 to
// 12.7 on it).
TEST(FitGeneral, LongleyCertifiedStatisticsThroughTheCEntry) {
  const marl::test::CertifiedFit f = marl::test::longley();
  const std::size_t rows = f.rows;
  const double certifiedStdx[7] = {890420.383607373,  84.9149257747669,  0.334910077722432e-01,
                                   0.488399681651699, 0.214274163161675, 0.226073200069370,
                                   455.478499142212};
  const double certifiedResidualSd = 304.854073561965;
  double X[7];
  double stdx[7];
  double mse = 0.0;
  marl_report report;
  marl_fit_statistics stats = {sizeof stats, stdx, &mse, nullptr, nullptr, 0};
  marl_options options = MARL_OPTIONS_INIT;
  options.method = MARL_METHOD_QR;
  ASSERT_EQ(
      marl_fit_general(f.M.data(), rows, 7, f.y.data(), 1, nullptr, X, &report, &options, &stats),
      MARL_OK);
  EXPECT_EQ(stats.rank, 7);
  EXPECT_EQ(report.exit_flag, 1);
  for (std::size_t j = 0; j < 7; ++j) {
    EXPECT_GE(marl::test::logRelativeError(X[j], f.certified[j]), 7.0) << "x(" << j << ")";
    EXPECT_GE(marl::test::logRelativeError(stdx[j], certifiedStdx[j]), 11.4) << "stdx(" << j << ")";
  }
  EXPECT_GE(marl::test::logRelativeError(std::sqrt(mse), certifiedResidualSd), 11.4);
}

}  // namespace

// M and y in other units by the same power of two: x, stdx and S do not
// change and mse moves by the square of the factor, so stdx and S stay the
// bits of the fit at 2^0 wherever the residual stays a normal double, also
// where mse alone overflows or underflows (from 2^-600 to 2^1000 for this
// data), and mse is 2^2t times its value at 2^0 where that is a double.
TEST(FitGeneral, StatisticsAtTheEndsOfTheRange) {
  constexpr std::size_t rows = 200;
  constexpr std::size_t columns = 7;
  std::vector<double> M(rows * columns);
  std::vector<double> y(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const double r = static_cast<double>(i + 1);
    double yi = std::fmod(r, 3.0) - 1.0;
    for (std::size_t j = 0; j < columns; ++j) {
      const double c = static_cast<double>(j + 1);
      M[j * rows + i] = std::fmod(r * c * (r + c) + 7.0 * c, 1009.0) - 504.0;
      yi += M[j * rows + i] * c;
    }
    y[i] = yi;
  }
  struct Fitted {
    std::vector<double> x = std::vector<double>(columns);
    std::vector<double> stdx = std::vector<double>(columns);
    std::vector<double> S = std::vector<double>(columns * columns);
    double mse = 0.0;
  };
  auto fit = [&](int t, Method method) {
    std::vector<double> Mt(M), yt(y);
    for (double& v : Mt) v = std::ldexp(v, t);
    for (double& v : yt) v = std::ldexp(v, t);
    Fitted f;
    Options options;
    options.method = method;
    FitStatistics statistics;
    statistics.stdx = f.stdx.data();
    statistics.mse = &f.mse;
    statistics.covariance = f.S.data();
    SolveReport report;
    EXPECT_EQ(Status::kOk, marl::fitLeastSquares(Mt.data(), rows, columns, yt.data(), 1, nullptr,
                                                 f.x.data(), &report, options, &statistics));
    return f;
  };
  for (const Method method : {Method::kQr, Method::kCg}) {
    const Fitted unit = fit(0, method);
    ASSERT_GT(unit.mse, 0.0);
    for (const int t : {-600, -520, 520, 600, 1000}) {
      SCOPED_TRACE(t);
      const Fitted f = fit(t, method);
      for (std::size_t j = 0; j < columns; ++j) {
        EXPECT_BITS(unit.x[j], f.x[j]) << "x(" << j << ")";
        EXPECT_BITS(unit.stdx[j], f.stdx[j]) << "stdx(" << j << ")";
      }
      for (std::size_t k = 0; k < columns * columns; ++k) EXPECT_BITS(unit.S[k], f.S[k]) << k;
      EXPECT_BITS(std::ldexp(unit.mse, 2 * t), f.mse);
    }
  }
}
