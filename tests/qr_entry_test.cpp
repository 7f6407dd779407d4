// The QR method through the library's fit entries: the C++ Options, the C
// marl_options and fitByQr give qrFit's refined bits, reports of their own,
// the rank, and refuse what they must before writing anything.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "bits.h"
#include "fits/fits.h"
#include "marl/marl.h"
#include "marl/solver.h"
#include "platform/platform.h"
#include "qr_scales.h"

namespace {

using marl::kDim;
using marl::Method;
using marl::Options;
using marl::SolveReport;
using marl::Status;
constexpr std::size_t kColumns = static_cast<std::size_t>(kDim);

// M (rows x kDim) and Y (rows x count): integers in -8 .. 8 from a fixed
// linear congruential sequence, with the columns listed in `zero` and those
// from `zeroFrom` on set to 0, and column copyTo a copy of column copyFrom
// when they are given.
struct Data {
  std::size_t rows;
  std::size_t count;
  std::vector<double> M;
  std::vector<double> Y;
};

Data makeData(std::size_t rows, std::size_t count, std::vector<std::size_t> zero = {},
              int copyFrom = -1, int copyTo = -1, std::size_t zeroFrom = kColumns) {
  for (std::size_t j = zeroFrom; j < kColumns; ++j) zero.push_back(j);
  Data d{rows, count, std::vector<double>(rows * kColumns), std::vector<double>(rows * count)};
  std::uint64_t state = 2718281828u;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(static_cast<int>((state >> 33) % 17) - 8);
  };
  for (double& v : d.M) v = next();
  for (double& v : d.Y) v = next();
  for (std::size_t j : zero) {
    for (std::size_t i = 0; i < rows; ++i) d.M[j * rows + i] = 0.0;
  }
  if (copyFrom >= 0) {
    for (std::size_t i = 0; i < rows; ++i) {
      d.M[static_cast<std::size_t>(copyTo) * rows + i] =
          d.M[static_cast<std::size_t>(copyFrom) * rows + i];
    }
  }
  return d;
}

// qrFit with refinement on one thread: the bits every entry must give.
std::vector<double> qrBits(const Data& d, int* rank) {
  std::vector<double> X(d.count * kColumns);
  std::vector<double> work(marl::detail::qrWorkspaceDoubles(d.rows, 1));
  EXPECT_EQ(Status::kOk, marl::detail::qrFit(d.M.data(), d.rows, d.Y.data(), d.count, X.data(),
                                             rank, true, work.data(), work.size(), 1));
  return X;
}

// 0.5 * |y - M x|^2 in the order the reports define: r(i) = y(i) - s(i),
// s(i) summed over j in increasing order from +0.0, then the squares in
// increasing i from +0.0.
double objectiveOf(const Data& d, std::size_t n, const double* x) {
  double sum = 0.0;
  for (std::size_t i = 0; i < d.rows; ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < kColumns; ++j) s = s + d.M[j * d.rows + i] * x[j];
    const double r = d.Y[n * d.rows + i] - s;
    sum = sum + r * r;
  }
  return sum * 0.5;
}

struct EntryCase {
  const char* name;
  std::size_t rows;
  std::size_t count;
  std::vector<std::size_t> zero;
  int copyFrom;
  int copyTo;
  std::size_t zeroFrom;
  int rank;  // the rank M has by construction
};
// Named by its name: GoogleTest would otherwise print the case's bytes,
// padding included, which valgrind rightly calls uninitialised.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// Full rank; 16 rows and 7 columns padded with zeros, as the padded Longley
// design; zero columns among the others; a duplicated column; fewer rows
// than columns (rank = rows); one row.
const EntryCase kEntryCases[] = {
    {"full_rank", 120, 7, {}, -1, -1, kColumns, kDim},
    {"padded", 16, 3, {}, -1, -1, 7, 7},
    {"zero_columns", 100, 4, {0, 8, 20, 68}, -1, -1, kColumns, kDim - 4},
    {"duplicate_column", 90, 5, {}, 3, 40, kColumns, kDim - 1},
    {"fewer_rows", 30, 9, {}, -1, -1, kColumns, 30},
    {"one_row", 1, 2, {}, -1, -1, kColumns, 1},
};

class QrEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(QrEntry, EveryEntryGivesTheRefinedBitsTheRankAndTheReports) {
  const EntryCase& k = GetParam();
  const Data d = makeData(k.rows, k.count, k.zero, k.copyFrom, k.copyTo, k.zeroFrom);
  int rank = -1;
  const std::vector<double> expected = qrBits(d, &rank);
  ASSERT_EQ(k.rank, rank);
  const bool full = k.rank == kDim;

  for (unsigned threads : {1u, 3u, 0u}) {
    SCOPED_TRACE(threads);
    Options options;
    options.method = Method::kQr;
    options.threads = threads;
    std::vector<double> X(d.count * kColumns, -7.0);
    std::vector<SolveReport> reports(d.count);
    ASSERT_EQ(Status::kOk, marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count, X.data(),
                                                 reports.data(), options));
    for (std::size_t i = 0; i < X.size(); ++i) EXPECT_BITS(expected[i], X[i]) << i;
    for (std::size_t n = 0; n < d.count; ++n) {
      EXPECT_EQ(0u, reports[n].passes);
      EXPECT_EQ(0u, reports[n].evaluations);
      EXPECT_EQ(full ? MARL_STOP_QR : MARL_STOP_RANK_DEFICIENT, reports[n].stop);
      EXPECT_EQ(full ? MARL_EXIT_RELATIVE_CHANGE : MARL_EXIT_RANK_DEFICIENT, reports[n].exit_flag);
      EXPECT_BITS(objectiveOf(d, n, &X[n * kColumns]), reports[n].objective);
    }

    // The C API, and fitByQr with the rank.
    marl_options c = MARL_OPTIONS_INIT;
    c.method = MARL_METHOD_QR;
    c.threads = threads;
    std::vector<double> Xc(d.count * kColumns, -7.0);
    std::vector<marl_report> reportsC(d.count);
    ASSERT_EQ(MARL_OK, marl_fit_with_options(d.M.data(), d.rows, d.Y.data(), d.count, Xc.data(),
                                             reportsC.data(), &c));
    int entryRank = -1;
    std::vector<double> Xe(d.count * kColumns, -7.0);
    ASSERT_EQ(Status::kOk, marl::detail::fitByQr(d.M.data(), d.rows, d.Y.data(), d.count, Xe.data(),
                                                 nullptr, threads, &entryRank));
    EXPECT_EQ(k.rank, entryRank);
    for (std::size_t i = 0; i < X.size(); ++i) {
      EXPECT_BITS(expected[i], Xc[i]) << i;
      EXPECT_BITS(expected[i], Xe[i]) << i;
    }
    for (std::size_t n = 0; n < d.count; ++n) {
      EXPECT_BITS(reports[n].objective, reportsC[n].objective);
      EXPECT_EQ(reports[n].exit_flag, reportsC[n].exit_flag);
    }
  }
  // Zero columns get exactly 0 in every column of X.
  std::vector<std::size_t> zero = k.zero;
  for (std::size_t j = k.zeroFrom; j < kColumns; ++j) zero.push_back(j);
  for (std::size_t j : zero) {
    for (std::size_t n = 0; n < d.count; ++n) EXPECT_BITS(0.0, expected[n * kColumns + j]);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, QrEntry, ::testing::ValuesIn(kEntryCases), marl::test::CaseName{});

// The fit of qr_scales.h in units from 2^-1074 to 2^1000 through the C++
// and C entries: the X of 2^0 bit for bit, exit flag 1, the objective 2^2t
// times that of 2^0 and firstorderopt (as the MATLAB entry forms it, from
// fitObjective's residual) 2^2t times its own, each rounded once where it
// leaves the range: +Inf from 2^510 for the objective (41.3 * 2^1020 is
// past 2^1024), 0 below about 2^-540, never a failure's flag for a fit that
// is exact. The CG fit (equilibrated, through marl_fit too) gives the same:
// its X, flag, stop and passes of 2^0, and firstorderopt (fitOptimality,
// the largest entry of M'M x - M'y) 2^2t times its own; at 2^-600 its sums
// in the data's units underflow to 0 and at 2^520 overflow, so it forms
// them from scaled columns there.
TEST(QrEntry, EveryEntryAtEveryScale) {
  const marl::test::ScaledFit unit = marl::test::scaledFit(0);
  auto fitOf = [](const marl::test::ScaledFit& f, Method method, std::vector<double>& X,
                  SolveReport& report, SolveReport& reportC) {
    Options options;
    options.method = method;
    X.assign(kColumns, -7.0);
    ASSERT_EQ(Status::kOk,
              marl::fitLeastSquares(f.M.data(), f.rows, f.y.data(), 1, X.data(), &report, options));
    marl_options c = MARL_OPTIONS_INIT;
    c.method = method == Method::kQr ? MARL_METHOD_QR : MARL_METHOD_CG;
    std::vector<double> Xc(kColumns, -7.0);
    ASSERT_EQ(MARL_OK,
              marl_fit_with_options(f.M.data(), f.rows, f.y.data(), 1, Xc.data(), &reportC, &c));
    for (std::size_t j = 0; j < kColumns; ++j)
      EXPECT_BITS(X[j], Xc[j]) << "C entry, x(" << j << ")";
    if (method == Method::kCg) {
      // marl_fit, the C entry without options, is the same fit.
      SolveReport plain{};
      ASSERT_EQ(MARL_OK, marl_fit(f.M.data(), f.rows, f.y.data(), 1, Xc.data(), &plain, 0));
      for (std::size_t j = 0; j < kColumns; ++j)
        EXPECT_BITS(X[j], Xc[j]) << "marl_fit, x(" << j << ")";
      EXPECT_BITS(report.objective, plain.objective);
      EXPECT_EQ(report.exit_flag, plain.exit_flag);
    }
  };
  for (const Method method : {Method::kQr, Method::kCg}) {
    const bool qr = method == Method::kQr;
    std::vector<double> X0;
    SolveReport base{};
    SolveReport baseC{};
    fitOf(unit, method, X0, base, baseC);
    ASSERT_EQ(MARL_EXIT_RELATIVE_CHANGE, base.exit_flag);
    std::vector<double> r(unit.rows);
    marl::detail::fitObjective(unit.M.data(), unit.rows, unit.y.data(), X0.data(), r.data());
    const double g0 = marl::detail::fitOptimality(unit.M.data(), unit.rows, r.data());
    // The CG fit's firstorderopt: the largest entry of M'M x - M'y.
    auto cgOptimality = [](const marl::test::ScaledFit& f, const std::vector<double>& X) {
      Options options;
      double g = -1.0;
      EXPECT_EQ(Status::kOk,
                marl::fitOptimality(f.M.data(), f.rows, f.y.data(), 1, X.data(), options, &g));
      return g;
    };
    const double g0Cg = cgOptimality(unit, X0);
    for (const int t : marl::test::kScales) {
      SCOPED_TRACE(std::string(qr ? "qr" : "cg") + ", 2^" + std::to_string(t));
      const marl::test::ScaledFit f = marl::test::scaledFit(t);
      std::vector<double> X;
      SolveReport report{};
      SolveReport reportC{};
      fitOf(f, method, X, report, reportC);
      for (std::size_t j = 0; j < kColumns; ++j) EXPECT_BITS(X0[j], X[j]) << "x(" << j << ")";
      EXPECT_EQ(MARL_EXIT_RELATIVE_CHANGE, report.exit_flag);
      EXPECT_EQ(base.stop, report.stop);
      EXPECT_EQ(base.passes, report.passes);
      EXPECT_BITS(std::ldexp(base.objective, 2 * t), report.objective);
      EXPECT_BITS(report.objective, reportC.objective);
      EXPECT_EQ(report.exit_flag, reportC.exit_flag);
      if (qr) {
        marl::detail::fitObjective(f.M.data(), f.rows, f.y.data(), X.data(), r.data());
        EXPECT_BITS(std::ldexp(g0, 2 * t),
                    marl::detail::fitOptimality(f.M.data(), f.rows, r.data()));
      } else {
        EXPECT_BITS(std::ldexp(g0Cg, 2 * t), cgOptimality(f, X));
      }
    }
  }
}

// The CG fit with M and each column of Y in units of their own, at the
// ends of the range and apart from each other, and a zero column of M: the
// fit of M * 2^tM and y_n * 2^t_n is the unit fit's X times 2^(t_n - tM),
// exactly (each is a small number of ulps of an exact integer design), with
// its flag, stop and passes. A zero column keeps x(j) = 0 wherever the
// others are formed from scaled columns.
TEST(QrEntry, CgFitOfColumnsInUnitsOfTheirOwn) {
  struct Case {
    int tM;
    int tY[2];
    std::vector<std::size_t> zero;
  };
  const Case cases[] = {
      {-600, {-600, 0}, {}},
      {0, {-700, 500}, {}},
      {600, {600, 0}, {5}},
      {-1000, {-1074, -1000}, {0, 68}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("M 2^" + std::to_string(k.tM) + ", y 2^" + std::to_string(k.tY[0]) + " and 2^" +
                 std::to_string(k.tY[1]));
    const Data unit = makeData(120, 2, k.zero);
    std::vector<double> X0(2 * kColumns);
    SolveReport base[2]{};
    ASSERT_EQ(Status::kOk, marl::fitLeastSquares(unit.M.data(), unit.rows, unit.Y.data(), 2,
                                                 X0.data(), base, Options{}));
    Data scaled = unit;
    for (double& v : scaled.M) v = std::ldexp(v, k.tM);
    for (std::size_t n = 0; n < 2; ++n) {
      for (std::size_t i = 0; i < unit.rows; ++i) {
        scaled.Y[n * unit.rows + i] = std::ldexp(scaled.Y[n * unit.rows + i], k.tY[n]);
      }
    }
    std::vector<double> X(2 * kColumns, -7.0);
    SolveReport reports[2]{};
    ASSERT_EQ(Status::kOk, marl::fitLeastSquares(scaled.M.data(), scaled.rows, scaled.Y.data(), 2,
                                                 X.data(), reports, Options{}));
    for (std::size_t n = 0; n < 2; ++n) {
      EXPECT_EQ(MARL_EXIT_RELATIVE_CHANGE, base[n].exit_flag);
      EXPECT_EQ(base[n].exit_flag, reports[n].exit_flag);
      EXPECT_EQ(base[n].passes, reports[n].passes);
      EXPECT_BITS(std::ldexp(base[n].objective, 2 * k.tY[n]), reports[n].objective);
      for (std::size_t j = 0; j < kColumns; ++j) {
        EXPECT_BITS(std::ldexp(X0[n * kColumns + j], k.tY[n] - k.tM), X[n * kColumns + j])
            << "column " << n << ", x(" << j << ")";
      }
    }
  }
}

// 'Threads' 0 is as many as the hardware runs: each of a fit's two passes
// (the solves, then the reports) starts at most hardwareThreads() - 1
// threads beside the caller, however many columns of Y there are; with 3
// asked for, at most 2 each. 64 columns give 16 groups of the solve and 64
// reports, more than the threads of most machines.
TEST(QrEntry, ThreadsStartedAreAtMostTheThreadsAskedFor) {
  const Data d = makeData(100, 64);
  const std::uint64_t hardware = marl::detail::hardwareThreads();
  for (const unsigned threads : {0u, 3u}) {
    SCOPED_TRACE(threads);
    const std::uint64_t most = 2 * ((threads == 0 ? hardware : threads) - 1);
    std::vector<double> X(d.count * kColumns);
    std::vector<SolveReport> reports(d.count);
    Options options;
    options.method = Method::kQr;
    options.threads = threads;
    const std::uint64_t before = marl::detail::threadsStarted();
    ASSERT_EQ(Status::kOk, marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count, X.data(),
                                                 reports.data(), options));
    EXPECT_LE(marl::detail::threadsStarted() - before, most);
    const std::uint64_t between = marl::detail::threadsStarted();
    int rank = 0;
    ASSERT_EQ(Status::kOk, marl::detail::fitByQr(d.M.data(), d.rows, d.Y.data(), d.count, X.data(),
                                                 reports.data(), threads, &rank));
    EXPECT_LE(marl::detail::threadsStarted() - between, most);
  }
}

TEST(QrEntry, ObjectiveOfAWorkedFit) {
  // Column 0 all ones, the others zero: x(0) is the mean of y, 3, the
  // residual (-2, -1, 0, 3) and the objective (4 + 1 + 0 + 9) / 2 = 7.
  Data d{4, 1, std::vector<double>(4 * kColumns, 0.0), {1.0, 2.0, 3.0, 6.0}};
  for (std::size_t i = 0; i < 4; ++i) d.M[i] = 1.0;
  Options options;
  options.method = Method::kQr;
  std::vector<double> X(kColumns, -7.0);
  SolveReport report{};
  ASSERT_EQ(Status::kOk,
            marl::fitLeastSquares(d.M.data(), 4, d.Y.data(), 1, X.data(), &report, options));
  EXPECT_NEAR(3.0, X[0], 1e-15);
  for (std::size_t j = 1; j < kColumns; ++j) EXPECT_BITS(0.0, X[j]);
  EXPECT_NEAR(7.0, report.objective, 1e-13);
  EXPECT_EQ(MARL_STOP_RANK_DEFICIENT, report.stop);
  EXPECT_EQ(MARL_EXIT_RANK_DEFICIENT, report.exit_flag);
  EXPECT_STREQ("rank-deficient", marl_stop_reason_name(report.stop));
}

TEST(QrEntry, NonFiniteDataGiveTheNaNFlag) {
  Data d = makeData(80, 2);
  d.Y[5] = std::numeric_limits<double>::quiet_NaN();  // column 0 of Y
  Options options;
  options.method = Method::kQr;
  std::vector<double> X(2 * kColumns);
  std::vector<SolveReport> reports(2);
  ASSERT_EQ(Status::kOk, marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), 2, X.data(),
                                               reports.data(), options));
  EXPECT_EQ(MARL_EXIT_NAN, reports[0].exit_flag);
  EXPECT_EQ(MARL_EXIT_RELATIVE_CHANGE, reports[1].exit_flag);
}

// A fit calls back from each thread that solves a column: the count is
// atomic.
void countPasses(void* user, std::uint64_t, double) {
  static_cast<std::atomic<int>*>(user)->fetch_add(1, std::memory_order_relaxed);
}

// Options per method, through every C++ and C fit entry: conjugate gradients
// use every option; QR reads threads alone, takes the others at their
// defaults (no limit, equilibration on or by default) and refuses the rest.
// An accepted call gives the bits of the same call through the plain C++
// entry (for QR, qrFit's); a refused one gives kBadOptions and writes
// nothing.
TEST(QrEntry, EachMethodRefusesTheOptionsItCannotUse) {
  using marl::Equilibration;
  struct Case {
    const char* name;
    Method method;
    std::uint64_t maxIterations;
    Equilibration equilibrate;
    bool callback;
    bool accepted;
  };
  const Case cases[] = {
      {"cg defaults", Method::kCg, 0, Equilibration::kDefault, false, true},
      {"cg pass limit", Method::kCg, 1, Equilibration::kDefault, false, true},
      {"cg not equilibrated", Method::kCg, 0, Equilibration::kOff, false, true},
      {"cg equilibrated", Method::kCg, 0, Equilibration::kOn, false, true},
      {"cg pass callback", Method::kCg, 0, Equilibration::kDefault, true, true},
      {"qr defaults", Method::kQr, 0, Equilibration::kDefault, false, true},
      {"qr equilibrated", Method::kQr, 0, Equilibration::kOn, false, true},
      {"qr pass limit", Method::kQr, 1, Equilibration::kDefault, false, false},
      {"qr not equilibrated", Method::kQr, 0, Equilibration::kOff, false, false},
      {"qr pass callback", Method::kQr, 0, Equilibration::kDefault, true, false},
  };
  const Data d = makeData(40, 2);
  int qrRank = 0;
  const std::vector<double> qr = qrBits(d, &qrRank);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.method = c.method;
    o.maxIterations = c.maxIterations;
    o.equilibrate = c.equilibrate;
    marl_options co = MARL_OPTIONS_INIT;
    co.method = static_cast<int>(c.method);
    co.max_iterations = c.maxIterations;
    co.equilibrate = static_cast<int>(c.equilibrate);
    std::vector<double> expected = qr;
    if (c.method == Method::kCg) {
      ASSERT_EQ(Status::kOk, marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count,
                                                   expected.data(), nullptr, o));
    }
    std::atomic<int> passes{0};
    const marl::PassCallback onPass = c.callback ? countPasses : nullptr;
    void* user = c.callback ? &passes : nullptr;
    const std::size_t n = d.count * kColumns;
    std::vector<std::vector<double>> outputs;
    std::vector<int> statuses;
    auto entry = [&](auto call) {
      outputs.emplace_back(n, -7.0);
      int rank = -5;
      statuses.push_back(static_cast<int>(call(outputs.back().data(), &rank)));
    };
    entry([&](double* X, int* rank) {
      return marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count, X, nullptr, o, onPass,
                                   user, rank);
    });
    entry([&](double* X, int*) {
      return marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count, X, nullptr, o, onPass,
                                   user, nullptr);
    });
    entry([&](double* X, int* rank) {
      return marl_fit_watched(d.M.data(), d.rows, d.Y.data(), d.count, X, nullptr, &co, onPass,
                              user, rank);
    });
    if (!c.callback) {
      entry([&](double* X, int*) {
        return marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count, X, nullptr, o);
      });
      entry([&](double* X, int*) {
        return marl::fitLeastSquares(d.M.data(), d.rows, kColumns, d.Y.data(), d.count, nullptr, X,
                                     nullptr, o, nullptr);
      });
      entry([&](double* X, int*) {
        return marl_fit_with_options(d.M.data(), d.rows, d.Y.data(), d.count, X, nullptr, &co);
      });
      entry([&](double* X, int*) {
        return marl_fit_general(d.M.data(), d.rows, kColumns, d.Y.data(), d.count, nullptr, X,
                                nullptr, &co, nullptr);
      });
    }
    for (std::size_t e = 0; e < outputs.size(); ++e) {
      SCOPED_TRACE(e);
      if (c.accepted) {
        ASSERT_EQ(MARL_OK, statuses[e]);
        for (std::size_t i = 0; i < n; ++i) EXPECT_BITS(expected[i], outputs[e][i]) << i;
      } else {
        ASSERT_EQ(MARL_ERROR_OPTIONS, statuses[e]);
        EXPECT_STREQ("options", marl_status_name(statuses[e]));
        for (double v : outputs[e]) EXPECT_BITS(-7.0, v);
      }
    }
    // The callback is called on CG's passes, never on a refused call.
    if (c.callback) {
      EXPECT_EQ(c.accepted, passes.load() > 0);
    }
  }
}

TEST(QrEntry, CgStaysTheDefaultAndKeepsItsBits) {
  const Data d = makeData(100, 2);
  Options named;
  named.method = Method::kCg;
  std::vector<double> byDefault(d.count * kColumns);
  std::vector<double> byName(d.count * kColumns);
  std::vector<double> byOldStruct(d.count * kColumns);
  ASSERT_EQ(Status::kOk, marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count,
                                               byDefault.data(), nullptr, Options{}));
  ASSERT_EQ(Status::kOk, marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count,
                                               byName.data(), nullptr, named));
  // A caller built before `method` existed passes the shorter size; its
  // bytes end before the field, which is then the default.
  marl_options old = MARL_OPTIONS_INIT;
  old.size = offsetof(marl_options, method);
  old.method = MARL_METHOD_QR;  // beyond the caller's size: never read
  ASSERT_EQ(MARL_OK, marl_fit_with_options(d.M.data(), d.rows, d.Y.data(), d.count,
                                           byOldStruct.data(), nullptr, &old));
  for (std::size_t i = 0; i < byDefault.size(); ++i) {
    EXPECT_BITS(byDefault[i], byName[i]) << i;
    EXPECT_BITS(byDefault[i], byOldStruct[i]) << i;
  }
}

TEST(QrEntry, RefusedCallsWriteNothing) {
  const Data d = makeData(20, 2);
  std::vector<double> X(d.count * kColumns, -7.0);
  std::vector<SolveReport> reports(d.count);
  Options qr;
  qr.method = Method::kQr;
  Options unknown;
  unknown.method = static_cast<Method>(2);
  // A method that is none, and QR for a batch, which has no M.
  EXPECT_EQ(Status::kBadOptions, marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count,
                                                       X.data(), nullptr, unknown));
  std::vector<double> A(kColumns * kColumns, 0.0);
  double c = 1.0;
  EXPECT_EQ(Status::kBadOptions,
            marl::solveQuadraticBatch(1, A.data(), d.Y.data(), &c, 0, X.data(), nullptr, qr));
  marl_options badMethod = MARL_OPTIONS_INIT;
  badMethod.method = 2;
  EXPECT_EQ(MARL_ERROR_OPTIONS, marl_fit_with_options(d.M.data(), d.rows, d.Y.data(), d.count,
                                                      X.data(), nullptr, &badMethod));
  // Sizes between the first struct's and this one's are no version.
  marl_options between = MARL_OPTIONS_INIT;
  between.size = offsetof(marl_options, method) + 1;
  EXPECT_EQ(MARL_ERROR_OPTIONS, marl_fit_with_options(d.M.data(), d.rows, d.Y.data(), d.count,
                                                      X.data(), nullptr, &between));
  // The fit's own checks, before the workspace is allocated.
  EXPECT_EQ(Status::kEmpty,
            marl::fitLeastSquares(d.M.data(), 0, d.Y.data(), d.count, X.data(), nullptr, qr));
  EXPECT_EQ(Status::kEmpty,
            marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), 0, X.data(), nullptr, qr));
  EXPECT_EQ(Status::kNull,
            marl::fitLeastSquares(nullptr, d.rows, d.Y.data(), d.count, X.data(), nullptr, qr));
  EXPECT_EQ(Status::kNull,
            marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count, nullptr, nullptr, qr));
  // Reports on top of X, and X on Y.
  auto* onX = reinterpret_cast<SolveReport*>(X.data() + 3);
  EXPECT_EQ(Status::kOverlap,
            marl::fitLeastSquares(d.M.data(), d.rows, d.Y.data(), d.count, X.data(), onX, qr));
  std::vector<double> big(d.rows * kColumns, -7.0);
  EXPECT_EQ(Status::kOverlap,
            marl::fitLeastSquares(d.M.data(), d.rows, big.data(), 1, big.data(), nullptr, qr));
  // The rank on top of a report.
  int* rankOnReports = reinterpret_cast<int*>(reports.data());
  EXPECT_EQ(Status::kOverlap, marl::detail::fitByQr(d.M.data(), d.rows, d.Y.data(), d.count,
                                                    X.data(), reports.data(), 1, rankOnReports));
  for (double v : X) EXPECT_BITS(-7.0, v);
  for (double v : big) EXPECT_BITS(-7.0, v);
  EXPECT_STREQ("memory", marl_status_name(MARL_ERROR_MEMORY));
}

}  // namespace
