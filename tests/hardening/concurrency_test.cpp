// Many threads solving different problems at once give the bits of serial
// solves: the solver keeps all of its state in the caller's frames and arrays.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bits.h"
#include "problems.h"
#include "solver.h"

namespace marl {
namespace {

struct Outcome {
  double objective = 0.0;
  SolveReport report{};
  std::vector<double> x = std::vector<double>(kDim);
};

Outcome solve(const test::TestProblem& p) {
  Outcome o;
  solveQuadraticReport(p.A.data(), p.b.data(), p.c, o.x.data(), &o.report, nullptr, nullptr);
  o.objective = o.report.objective;
  return o;
}

TEST(Concurrency, ThreadsGiveTheBitsOfSerialRuns) {
  // The problem set without its slowest members, so that the test stays quick
  // under ThreadSanitizer and valgrind; cost is judged by evaluation counts.
  std::vector<test::TestProblem> problems;
  std::vector<Outcome> serial;
  for (const test::TestProblem& p : test::testProblems()) {
    Outcome o = solve(p);
    if (o.report.evaluations > 20000) continue;
    problems.push_back(p);
    serial.push_back(o);
  }
  ASSERT_GE(problems.size(), 10u);

  // Every thread solves every problem, each starting at another one, so that
  // different problems are in flight at the same moment.
  constexpr int kThreads = 8;
  const std::size_t n = problems.size();
  std::vector<std::vector<Outcome>> results(kThreads, std::vector<Outcome>(n));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(t) * 3) % n;
        results[t][i] = solve(problems[i]);
      }
    });
  }
  for (std::thread& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE("thread " + std::to_string(t) + ", problem " + problems[i].name);
      const Outcome& got = results[t][i];
      const Outcome& want = serial[i];
      EXPECT_BITS(want.objective, got.objective);
      EXPECT_EQ(want.report.passes, got.report.passes);
      EXPECT_EQ(want.report.evaluations, got.report.evaluations);
      EXPECT_EQ(want.report.stop, got.report.stop);
      for (int k = 0; k < kDim; ++k) EXPECT_BITS(want.x[k], got.x[k]) << "x[" << k << "]";
    }
  }
}

}  // namespace
}  // namespace marl
