// Every kernel path solves every problem of the shared set exactly as the
// literal path does: the same bits of x and of the objective, the same passes,
// evaluations and stop reason. The line search compares values of separate
// evaluations, so one differing last bit anywhere would show here as another
// run. A path this build or CPU does not run is skipped, and says so.
//
// Then the choice of path: which tables run on which CPU features, the CPU
// query against the compiler's own, and the forced path of the public API,
// for the batch and the fits too and while other threads solve.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bits.h"
#include "fits/fits.h"
#include "kernels/kernels.h"
#include "marl/marl.h"
#include "marl/solver.h"
#include "problems.h"

namespace marl {
namespace {

using detail::KernelTable;

// Every path marl has on some target, the library's own list; each is
// tested where it runs, and Paths.EveryBuiltTableIsCompared holds every
// table of the build to that list.
using detail::kPathNames;

// The table of a path, or null when this build or CPU does not run it.
const KernelTable* tableOrNull(const std::string& name) {
  return detail::tableNamed(name.c_str(), detail::cpuFeatures());
}

#define SKIP_UNLESS_RUNS_HERE(table, name)                                                   \
  if ((table) == nullptr) {                                                                  \
    GTEST_SKIP() << "the " << (name) << " path does not run on this build and CPU: skipped"; \
  }

struct SolveRun {
  std::vector<double> x = std::vector<double>(kDim);
  double f = 0.0;
  SolveReport report{};
};

SolveRun solveOn(const KernelTable& table, const test::TestProblem& p) {
  SolveRun run;
  run.f = detail::solveQuadraticReportOn(table, p.A.data(), p.b.data(), p.c, run.x.data(),
                                         &run.report, nullptr, nullptr);
  return run;
}

// The literal run of a problem, solved once per test program: a run of the
// whole program (valgrind's) compares every path with it.
const SolveRun& literalRun(const test::TestProblem& p) {
  static std::map<std::string, SolveRun> runs;
  const auto found = runs.find(p.name);
  if (found != runs.end()) return found->second;
  return runs.emplace(p.name, solveOn(detail::kLiteralTable, p)).first->second;
}

void expectSameRun(const SolveRun& expected, const double* x, const SolveReport& report) {
  EXPECT_BITS(expected.report.objective, report.objective);
  EXPECT_EQ(expected.report.passes, report.passes);
  EXPECT_EQ(expected.report.evaluations, report.evaluations);
  EXPECT_EQ(expected.report.stop, report.stop);
  for (int i = 0; i < kDim; ++i) EXPECT_BITS(expected.x[i], x[i]) << "x[" << i << "]";
}

void expectSameRun(const SolveRun& expected, const SolveRun& actual) {
  EXPECT_BITS(expected.f, actual.f);
  expectSameRun(expected, actual.x.data(), actual.report);
}

// Forces a path for one test and goes back to the fastest afterwards.
struct ForcedPath {
  explicit ForcedPath(const char* name) { EXPECT_EQ(MARL_OK, marl_set_kernel_path(name)); }
  ~ForcedPath() { marl_set_kernel_path(nullptr); }
  ForcedPath(const ForcedPath&) = delete;
  ForcedPath& operator=(const ForcedPath&) = delete;
};

std::string safeName(const std::string& text) {
  std::string name;
  for (char ch : text) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

using PathAndProblem = std::tuple<const char*, test::TestProblem>;

class EveryProblem : public ::testing::TestWithParam<PathAndProblem> {};

TEST_P(EveryProblem, GivesTheLiteralRun) {
  const std::string name = std::get<0>(GetParam());
  const test::TestProblem& p = std::get<1>(GetParam());
  const KernelTable* table = tableOrNull(name);
  SKIP_UNLESS_RUNS_HERE(table, name);
  expectSameRun(literalRun(p), solveOn(*table, p));
}

// One line minimization along the first steepest-descent direction, which
// runs all three paired evaluations of the search.
TEST_P(EveryProblem, GivesTheLiteralLineMinimization) {
  const std::string name = std::get<0>(GetParam());
  const test::TestProblem& p = std::get<1>(GetParam());
  const KernelTable* table = tableOrNull(name);
  SKIP_UNLESS_RUNS_HERE(table, name);
  std::vector<double> d(p.b.begin(), p.b.end());
  std::vector<double> expected(kDim, 0.0);
  const double fExpected = detail::lineMinimizeOn(detail::kLiteralTable, p.A.data(), p.b.data(),
                                                  p.c, expected.data(), d.data());
  std::vector<double> x(kDim, 0.0);
  EXPECT_BITS(fExpected,
              detail::lineMinimizeOn(*table, p.A.data(), p.b.data(), p.c, x.data(), d.data()));
  for (int i = 0; i < kDim; ++i) EXPECT_BITS(expected[i], x[i]) << "x[" << i << "]";
}

// The public entry, whichever path it takes, and with each path forced.
TEST_P(EveryProblem, PublicEntryWithThePathForcedGivesTheLiteralRun) {
  const std::string name = std::get<0>(GetParam());
  const test::TestProblem& p = std::get<1>(GetParam());
  SKIP_UNLESS_RUNS_HERE(tableOrNull(name), name);
  ForcedPath forced(name.c_str());
  EXPECT_EQ(name, marl_kernel_path());
  SolveRun run;
  run.f = solveQuadraticReport(p.A.data(), p.b.data(), p.c, run.x.data(), &run.report, nullptr,
                               nullptr);
  expectSameRun(literalRun(p), run);
}

struct PathProblemName {
  std::string operator()(const ::testing::TestParamInfo<PathAndProblem>& info) const {
    return std::string(std::get<0>(info.param)) + "_" + safeName(std::get<1>(info.param).name);
  }
};

INSTANTIATE_TEST_SUITE_P(ProblemSet, EveryProblem,
                         ::testing::Combine(::testing::ValuesIn(kPathNames),
                                            ::testing::ValuesIn(test::testProblems())),
                         PathProblemName());

class EveryPath : public ::testing::TestWithParam<const char*> {};

// The batch entry on the forced path, with one A per problem and with A
// shared (where the arranged copy is lent to every thread), on four threads:
// every column is the literal run of its problem.
TEST_P(EveryPath, BatchGivesTheLiteralRuns) {
  const std::string name = GetParam();
  SKIP_UNLESS_RUNS_HERE(tableOrNull(name), name);
  const std::vector<test::TestProblem> problems = test::testProblems();
  const std::size_t n = problems.size();
  std::vector<double> A(n * kDim * kDim), b(n * kDim), c(n);
  std::vector<double> sharedB(n * kDim);
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(&A[i * kDim * kDim], problems[i].A.data(), sizeof(double) * kDim * kDim);
    std::memcpy(&b[i * kDim], problems[i].b.data(), sizeof(double) * kDim);
    // Every problem's b on the first problem's A.
    std::memcpy(&sharedB[i * kDim], problems[i].b.data(), sizeof(double) * kDim);
    c[i] = problems[i].c;
  }
  ForcedPath forced(name.c_str());
  std::vector<double> x(n * kDim);
  std::vector<SolveReport> reports(n);
  ASSERT_EQ(Status::kOk,
            solveQuadraticBatch(n, A.data(), b.data(), c.data(), 0, x.data(), reports.data(), 4));
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(problems[i].name);
    expectSameRun(literalRun(problems[i]), &x[i * kDim], reports[i]);
  }
  ASSERT_EQ(Status::kOk, solveQuadraticBatch(n, A.data(), sharedB.data(), c.data(), kSharedA,
                                             x.data(), reports.data(), 4));
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE("shared A, b of " + problems[i].name);
    test::TestProblem p = problems[0];
    p.b = problems[i].b;
    p.c = problems[i].c;
    expectSameRun(solveOn(detail::kLiteralTable, p), &x[i * kDim], reports[i]);
  }
}

// Fits from raw data on the forced path, unequilibrated: the normal
// equations and every column's solve give the literal bits.
TEST_P(EveryPath, FitsGiveTheLiteralRuns) {
  const std::string name = GetParam();
  SKIP_UNLESS_RUNS_HERE(tableOrNull(name), name);
  ForcedPath forced(name.c_str());
  for (const test::TestFit& f : test::testFits()) {
    SCOPED_TRACE(f.name);
    std::vector<double> A(kDim * kDim), b(f.count * kDim), c(f.count);
    ASSERT_EQ(Status::kOk,
              detail::normalEquationsOn(detail::kLiteralTable, f.M.data(), f.rows, f.Y.data(),
                                        f.count, A.data(), b.data(), c.data()));
    std::vector<double> X(f.count * kDim);
    std::vector<SolveReport> reports(f.count);
    Options unscaled;
    unscaled.threads = 3;
    unscaled.equilibrate = Equilibration::kOff;
    ASSERT_EQ(Status::kOk, fitLeastSquares(f.M.data(), f.rows, f.Y.data(), f.count, X.data(),
                                           reports.data(), unscaled));
    for (std::size_t n = 0; n < f.count; ++n) {
      test::TestProblem p{f.name, A, std::vector<double>(&b[n * kDim], &b[n * kDim] + kDim), c[n]};
      expectSameRun(solveOn(detail::kLiteralTable, p), &X[n * kDim], reports[n]);
    }
  }
}

struct PathName {
  std::string operator()(const ::testing::TestParamInfo<const char*>& info) const {
    return info.param;
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, EveryPath, ::testing::ValuesIn(kPathNames), PathName());

// Which tables a CPU runs follows from its features alone, and AVX-512 needs
// AVX2 as well (its copy of A is arranged with AVX2 shuffles).
TEST(Paths, TablesFollowTheFeatures) {
  struct Row {
    unsigned features;
    std::vector<std::string> expected;  // literal first, fastest last
  };
  using detail::kCpuAvx2;
  using detail::kCpuAvx512f;
  using detail::kCpuNeon;
  using detail::kCpuSse2;
  const Row rows[] = {
    {0, {"literal"}},
#if MARL_X86_KERNELS
    {kCpuSse2, {"literal", "sse2"}},
    {kCpuSse2 | kCpuAvx2, {"literal", "sse2", "avx2"}},
    {kCpuSse2 | kCpuAvx512f, {"literal", "sse2"}},
#if MARL_AVX512_KERNELS
    {kCpuSse2 | kCpuAvx2 | kCpuAvx512f, {"literal", "sse2", "avx2", "avx512"}},
#else
    {kCpuSse2 | kCpuAvx2 | kCpuAvx512f, {"literal", "sse2", "avx2"}},
#endif
    {kCpuNeon, {"literal"}},
#endif
#if MARL_NEON_KERNELS
    {kCpuNeon, {"literal", "neon"}},
    {kCpuSse2 | kCpuAvx2 | kCpuAvx512f, {"literal"}},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("features " + std::to_string(row.features));
    std::vector<std::string> names;
    for (const KernelTable* table : detail::tablesFor(row.features)) names.push_back(table->name);
    EXPECT_EQ(row.expected, names);
    EXPECT_EQ(row.expected.back(), detail::fastestTableFor(row.features).name);
  }
}

// The problem set above runs every name of kPathNames: a table whose name
// is not among them, or shares one with another table, would be compared
// with nothing.
TEST(Paths, EveryBuiltTableIsCompared) {
  const detail::KernelTables built = detail::builtTables();
  ASSERT_GE(built.count, 1);
  EXPECT_EQ(&detail::kLiteralTable, built.table[0]);
  constexpr unsigned kEveryFeature = ~0u;
  int at = 0;  // the tables follow the order of the names
  for (const KernelTable* table : built) {
    SCOPED_TRACE(table->name);
    while (at < detail::kPathCount && std::strcmp(kPathNames[at], table->name) != 0) ++at;
    EXPECT_LT(at, detail::kPathCount) << "not in kPathNames, or out of its order";
    EXPECT_EQ(table, detail::tableNamed(table->name, kEveryFeature));
    ++at;
    EXPECT_GT(table->sharedDoubles, 0);
    EXPECT_LE(table->sharedDoubles, detail::kCopyDoubles);
  }
  // The C list of known names is the same list.
  const char* names[detail::kPathCount] = {};
  ASSERT_EQ(static_cast<std::size_t>(detail::kPathCount), marl_kernel_path_names(nullptr, 0));
  marl_kernel_path_names(names, detail::kPathCount);
  for (int n = 0; n < detail::kPathCount; ++n) EXPECT_STREQ(kPathNames[n], names[n]);
}

TEST(Paths, NamesOfTheTablesThisCpuRuns) {
  const detail::KernelTables tables = detail::availableTables();
  ASSERT_GE(tables.count, 1);
  EXPECT_EQ(&detail::kLiteralTable, tables.table[0]);
  EXPECT_EQ(tables.table[tables.count - 1], &detail::selectedTable());
  for (const KernelTable* table : tables) {
    EXPECT_TRUE(detail::knownPathName(table->name));
    EXPECT_EQ(table, detail::tableNamed(table->name, detail::cpuFeatures()));
  }
  // The C list: the same names in the same order, cut at the capacity.
  const char* names[detail::KernelTables::kMax] = {};
  ASSERT_EQ(static_cast<std::size_t>(tables.count), marl_kernel_paths(nullptr, 0));
  ASSERT_EQ(static_cast<std::size_t>(tables.count), marl_kernel_paths(names, 1));
  EXPECT_STREQ("literal", names[0]);
  EXPECT_EQ(nullptr, names[1]);
  marl_kernel_paths(names, detail::KernelTables::kMax);
  for (int n = 0; n < tables.count; ++n) EXPECT_STREQ(tables.table[n]->name, names[n]);
  EXPECT_STREQ(tables.table[tables.count - 1]->name, marl_kernel_path());
}

// Forcing a path: every name this CPU runs, then names that are no path
// (case matters) and paths of another target, which change nothing.
TEST(Paths, ForcingAPathAndRefusingOthers) {
  const std::string fastest = marl_kernel_path();
  for (const char* name : kPathNames) {
    SCOPED_TRACE(name);
    const int status = marl_set_kernel_path(name);
    if (tableOrNull(name) != nullptr) {
      EXPECT_EQ(MARL_OK, status);
      EXPECT_STREQ(name, marl_kernel_path());
    } else {
      EXPECT_EQ(MARL_ERROR_KERNEL_UNAVAILABLE, status);
    }
    EXPECT_EQ(MARL_OK, marl_set_kernel_path("literal"));
  }
  for (const char* name : {"", "AVX2", "avx-512", "avx512f", "fastest", "literal "}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    EXPECT_EQ(MARL_ERROR_KERNEL_UNKNOWN, marl_set_kernel_path(name));
    EXPECT_STREQ("literal", marl_kernel_path());
  }
  EXPECT_STREQ("unknown-kernel", marl_status_name(MARL_ERROR_KERNEL_UNKNOWN));
  EXPECT_STREQ("kernel-unavailable", marl_status_name(MARL_ERROR_KERNEL_UNAVAILABLE));
  EXPECT_EQ(MARL_OK, marl_set_kernel_path(nullptr));
  EXPECT_EQ(fastest, marl_kernel_path());
}

// While one thread switches the forced path back and forth, batches on four
// threads read it: each call takes one path or another, and every result is
// the literal run.
TEST(Paths, SwitchingThePathWhileOtherThreadsSolve) {
  const detail::KernelTables tables = detail::availableTables();
  const test::TestProblem p = test::testProblems()[1];
  const SolveRun& literal = literalRun(p);
  constexpr std::size_t kCount = 8;
  std::vector<double> b(kCount * kDim), c(kCount, p.c);
  for (std::size_t n = 0; n < kCount; ++n) std::memcpy(&b[n * kDim], p.b.data(), kDim * 8);
  std::atomic<bool> done{false};
  std::thread switcher([&] {
    for (unsigned n = 0; !done.load(); ++n) {
      marl_set_kernel_path(tables.table[n % tables.count]->name);
    }
  });
  for (int round = 0; round < 6; ++round) {
    std::vector<double> x(kCount * kDim);
    std::vector<SolveReport> reports(kCount);
    ASSERT_EQ(Status::kOk, solveQuadraticBatch(kCount, p.A.data(), b.data(), c.data(),
                                               kSharedA | kSharedC, x.data(), reports.data(), 4));
    for (std::size_t n = 0; n < kCount; ++n) expectSameRun(literal, &x[n * kDim], reports[n]);
  }
  done.store(true);
  switcher.join();
  marl_set_kernel_path(nullptr);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The library's own cpuid and xgetbv test against the compiler's, which
// checks the same CPU and OS support by other code (and may be used here,
// outside the library).
TEST(Paths, AvxPathsAreOfferedExactlyWhenTheCpuAndOsSupportThem) {
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
  const unsigned features = detail::cpuFeatures();
  EXPECT_NE(0u, features & detail::kCpuSse2);
  EXPECT_EQ(avx2, (features & detail::kCpuAvx2) != 0);
  EXPECT_EQ(avx512, (features & detail::kCpuAvx512f) != 0);
  EXPECT_EQ(0u, features & detail::kCpuNeon);
  EXPECT_STREQ(avx512 ? "avx512" : avx2 ? "avx2" : "sse2", detail::selectedTable().name);
  if (!avx512) std::printf("this CPU has no AVX-512: the avx512 tests are skipped\n");
}
#endif

#if defined(__GNUC__) && defined(__aarch64__)
// Advanced SIMD is part of every AArch64 CPU: the NEON path is always there
// and is the one dispatched, and no x86 path is offered.
TEST(Paths, NeonIsTheDispatchedPathOnAarch64) {
  EXPECT_EQ(detail::kCpuNeon, detail::cpuFeatures());
  EXPECT_STREQ("neon", detail::selectedTable().name);
}
#endif

}  // namespace
}  // namespace marl
