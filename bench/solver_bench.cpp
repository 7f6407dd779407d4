// Speed of every kernel path against the literal reference, in one run:
//   Evaluation/<path>      one objective evaluation, f(x + t*d)
//   EvaluationPair/<path>  two evaluations from one sweep (time per pair)
//   Product/<path>         one product A'x, as the driver takes for the gradient
//   LineMinimize/<path>    one line minimization, its copy of A included
//   Solve<problem>/<path>  a whole solve of a least-squares fit
// scripts/bench.sh prints each path's time as a ratio of the literal one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kernel_paths.h"
#include "problems.h"
#include "solver.h"

namespace {

using marl::kDim;
using marl::detail::KernelPath;

const marl::test::TestProblem& problem(const char* name) {
  static const std::vector<marl::test::TestProblem> set = marl::test::testProblems();
  for (const marl::test::TestProblem& p : set) {
    if (p.name == name) return p;
  }
  return set.front();
}

// A base point and direction like those of a solve: the first steepest
// descent direction, from a point near the start.
struct Ray {
  std::vector<double> x = std::vector<double>(kDim);
  std::vector<double> d = std::vector<double>(kDim);
  explicit Ray(const marl::test::TestProblem& p) {
    for (int k = 0; k < kDim; ++k) {
      x[k] = 0.01 * (k % 7);
      d[k] = p.b[k];
    }
  }
};

void evaluation(benchmark::State& state, KernelPath path) {
  const marl::test::TestProblem& p = problem("fit-low-condition");
  const Ray ray(p);
  marl::detail::PathProblem prepared(path, p.A.data(), p.b.data(), p.c);
  double t = 1e-3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t);
    double f = prepared.objective(ray.x.data(), ray.d.data(), t);
    benchmark::DoNotOptimize(f);
  }
}

void evaluationPair(benchmark::State& state, KernelPath path) {
  const marl::test::TestProblem& p = problem("fit-low-condition");
  const Ray ray(p);
  marl::detail::PathProblem prepared(path, p.A.data(), p.b.data(), p.c);
  double t1 = 1e-3;
  double t2 = 2e-3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t1);
    benchmark::DoNotOptimize(t2);
    double f1, f2;
    prepared.objectivePair(ray.x.data(), ray.d.data(), t1, t2, &f1, &f2);
    benchmark::DoNotOptimize(f1);
    benchmark::DoNotOptimize(f2);
  }
}

void product(benchmark::State& state, KernelPath path) {
  const marl::test::TestProblem& p = problem("fit-low-condition");
  const Ray ray(p);
  marl::detail::PathProblem prepared(path, p.A.data(), p.b.data(), p.c);
  std::vector<double> g(kDim);
  for (auto _ : state) {
    prepared.product(ray.x.data(), g.data());
    benchmark::DoNotOptimize(g.data());
    benchmark::ClobberMemory();
  }
}

void lineMinimize(benchmark::State& state, KernelPath path) {
  const marl::test::TestProblem& p = problem("fit-low-condition");
  const Ray ray(p);
  std::vector<double> x(kDim);
  for (auto _ : state) {
    x = ray.x;
    double f = marl::detail::lineMinimizeOn(path, p.A.data(), p.b.data(), p.c, x.data(),
                                            ray.d.data());
    benchmark::DoNotOptimize(f);
  }
}

void solve(benchmark::State& state, const char* name, KernelPath path) {
  const marl::test::TestProblem& p = problem(name);
  std::vector<double> x(kDim);
  marl::SolveReport report{};
  for (auto _ : state) {
    double f = marl::detail::solveQuadraticReportOn(path, p.A.data(), p.b.data(), p.c, x.data(),
                                                    &report, nullptr, nullptr);
    benchmark::DoNotOptimize(f);
  }
  state.counters["passes"] = static_cast<double>(report.passes);
  state.counters["evaluations"] = static_cast<double>(report.evaluations);
}

void registerAll() {
  for (KernelPath path : marl::detail::availablePaths()) {
    const std::string name = marl::detail::pathName(path);
    benchmark::RegisterBenchmark(("Evaluation/" + name).c_str(), evaluation, path);
    benchmark::RegisterBenchmark(("EvaluationPair/" + name).c_str(), evaluationPair, path);
    benchmark::RegisterBenchmark(("Product/" + name).c_str(), product, path);
    benchmark::RegisterBenchmark(("LineMinimize/" + name).c_str(), lineMinimize, path);
    benchmark::RegisterBenchmark(("SolveLowCondition/" + name).c_str(), solve,
                                 "fit-low-condition", path);
    benchmark::RegisterBenchmark(("SolveHighCondition/" + name).c_str(), solve,
                                 "fit-high-condition", path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
