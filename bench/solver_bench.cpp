// Speed of every kernel path against the literal reference, in one run:
//   Evaluation/<path>      one objective evaluation, f(x + t*d)
//   EvaluationPair/<path>  two evaluations from one sweep (time per pair)
//   Product/<path>         one product A'x, as the driver takes for the gradient
//   LineMinimize/<path>    one line minimization, its copy of A included
//   Solve<problem>/<path>  a whole solve of a least-squares fit
//   FormA<m>/<path>        A = M'M from m rows of data (m = 300, 10000)
//   SolveFit300/<path>     the solve that follows forming A for m = 300
//   Fits240/<way>          240 fits sharing one A: a loop of solveQuadratic,
//                          the batch entry on one thread and on all of them,
//                          and fitLeastSquares from the raw data on all
// scripts/bench.sh prints each path's time as a ratio of the literal one, and
// each way of the fits as a ratio of the loop.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_ray.h"
#include "fits/fits.h"
#include "kernels/kernels.h"
#include "marl/solver.h"
#include "platform/platform.h"
#include "problems.h"

namespace {

using marl::kDim;
// A kernel path: its table, as availableTables() lists it.
using Table = const marl::detail::KernelTable*;

const marl::test::TestProblem& problem(const char* name) {
  static const std::vector<marl::test::TestProblem> set = marl::test::testProblems();
  for (const marl::test::TestProblem& p : set) {
    if (p.name == name) return p;
  }
  return set.front();
}

using marl::bench::Ray;

void evaluation(benchmark::State& state, Table path) {
  const marl::test::TestProblem& p = problem("fit-low-condition");
  const Ray ray(p);
  marl::detail::PathProblem prepared(*path, p.A.data(), p.b.data(), p.c);
  double t = 1e-3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t);
    double f = prepared.objective(ray.x.data(), ray.d.data(), t);
    benchmark::DoNotOptimize(f);
  }
}

void evaluationPair(benchmark::State& state, Table path) {
  const marl::test::TestProblem& p = problem("fit-low-condition");
  const Ray ray(p);
  marl::detail::PathProblem prepared(*path, p.A.data(), p.b.data(), p.c);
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

void product(benchmark::State& state, Table path) {
  const marl::test::TestProblem& p = problem("fit-low-condition");
  const Ray ray(p);
  marl::detail::PathProblem prepared(*path, p.A.data(), p.b.data(), p.c);
  std::vector<double> g(kDim);
  for (auto _ : state) {
    prepared.product(ray.x.data(), g.data());
    benchmark::DoNotOptimize(g.data());
    benchmark::ClobberMemory();
  }
}

void lineMinimize(benchmark::State& state, Table path) {
  const marl::test::TestProblem& p = problem("fit-low-condition");
  const Ray ray(p);
  std::vector<double> x(kDim);
  for (auto _ : state) {
    x = ray.x;
    double f =
        marl::detail::lineMinimizeOn(*path, p.A.data(), p.b.data(), p.c, x.data(), ray.d.data());
    benchmark::DoNotOptimize(f);
  }
}

void solve(benchmark::State& state, const char* name, Table path) {
  const marl::test::TestProblem& p = problem(name);
  std::vector<double> x(kDim);
  marl::SolveReport report{};
  for (auto _ : state) {
    double f = marl::detail::solveQuadraticReportOn(*path, p.A.data(), p.b.data(), p.c, x.data(),
                                                    &report, nullptr, nullptr);
    benchmark::DoNotOptimize(f);
  }
  state.counters["passes"] = static_cast<double>(report.passes);
  state.counters["evaluations"] = static_cast<double>(report.evaluations);
}

// Raw data of a fit: m rows of M, `count` columns of Y, and the normal
// equations formed from them.
struct RawFit {
  std::size_t rows;
  std::size_t count;
  std::vector<double> M, Y, A, b, c;
  RawFit(std::size_t m, std::size_t n)
      : rows(m), count(n), M(m * kDim), Y(m * n), A(kDim * kDim), b(n * kDim), c(n) {
    marl::test::Uniform u(m * 31 + n);
    for (std::size_t i = 0; i < m; ++i) {
      double scale = 1.0;
      for (int j = 0; j < kDim; ++j) {
        M[j * m + i] = u.next() * scale;
        scale = scale * 0.98;
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      std::vector<double> truth(kDim);
      for (double& t : truth) t = 2.0 * u.next() + 0.5;
      for (std::size_t i = 0; i < m; ++i) {
        double sum = 0.0;
        for (int j = 0; j < kDim; ++j) sum = sum + M[j * m + i] * truth[j];
        Y[k * m + i] = sum + 0.01 * u.next();
      }
    }
    marl::normalEquations(M.data(), m, Y.data(), n, A.data(), b.data(), c.data());
  }
};

const RawFit& rawFit(std::size_t rows, std::size_t count) {
  static const RawFit small(300, 1);
  static const RawFit tall(10000, 1);
  static const RawFit many(300, 240);
  if (count > 1) return many;
  return rows > 300 ? tall : small;
}

void formA(benchmark::State& state, std::size_t rows, Table path) {
  const RawFit& f = rawFit(rows, 1);
  std::vector<double> A(kDim * kDim);
  for (auto _ : state) {
    marl::detail::formMatrixOn(*path, f.M.data(), f.rows, A.data());
    benchmark::DoNotOptimize(A.data());
    benchmark::ClobberMemory();
  }
}

void solveFit(benchmark::State& state, Table path) {
  const RawFit& f = rawFit(300, 1);
  std::vector<double> x(kDim);
  marl::SolveReport report{};
  for (auto _ : state) {
    double v = marl::detail::solveQuadraticReportOn(*path, f.A.data(), f.b.data(), f.c[0], x.data(),
                                                    &report, nullptr, nullptr);
    benchmark::DoNotOptimize(v);
  }
  state.counters["evaluations"] = static_cast<double>(report.evaluations);
}

// 240 fits of one design: threads = -1 is a loop of solveQuadratic on this
// thread, otherwise the batch entry with that many threads (0: all); with
// fromData, fitLeastSquares on the raw data, forming the normal equations
// included.
void fits240(benchmark::State& state, int threads, bool fromData) {
  const RawFit& f = rawFit(300, 240);
  std::vector<double> x(f.count * kDim);
  for (auto _ : state) {
    if (fromData) {
      marl::fitLeastSquares(f.M.data(), f.rows, f.Y.data(), f.count, x.data(), nullptr,
                            static_cast<unsigned>(threads));
    } else if (threads < 0) {
      for (std::size_t n = 0; n < f.count; ++n) {
        marl::solveQuadratic(f.A.data(), &f.b[n * kDim], f.c[n], &x[n * kDim]);
      }
    } else {
      marl::solveQuadraticBatch(f.count, f.A.data(), f.b.data(), f.c.data(), marl::kSharedA,
                                x.data(), nullptr, static_cast<unsigned>(threads));
    }
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
}

void registerAll() {
  for (Table path : marl::detail::availableTables()) {
    const std::string name = path->name;
    benchmark::RegisterBenchmark(("Evaluation/" + name).c_str(), evaluation, path);
    benchmark::RegisterBenchmark(("EvaluationPair/" + name).c_str(), evaluationPair, path);
    benchmark::RegisterBenchmark(("Product/" + name).c_str(), product, path);
    benchmark::RegisterBenchmark(("LineMinimize/" + name).c_str(), lineMinimize, path);
    benchmark::RegisterBenchmark(("SolveLowCondition/" + name).c_str(), solve, "fit-low-condition",
                                 path);
    benchmark::RegisterBenchmark(("SolveHighCondition/" + name).c_str(), solve,
                                 "fit-high-condition", path);
    benchmark::RegisterBenchmark(("FormA300/" + name).c_str(), formA, 300, path);
    benchmark::RegisterBenchmark(("FormA10000/" + name).c_str(), formA, 10000, path);
    benchmark::RegisterBenchmark(("SolveFit300/" + name).c_str(), solveFit, path);
  }
  // Wall-clock time: the batch's threads work while this one waits.
  benchmark::RegisterBenchmark("Fits240/loop", fits240, -1, false)->UseRealTime();
  benchmark::RegisterBenchmark("Fits240/batch-1-thread", fits240, 1, false)->UseRealTime();
  const std::string all = std::to_string(marl::detail::hardwareThreads()) + "-threads";
  benchmark::RegisterBenchmark(("Fits240/batch-" + all).c_str(), fits240, 0, false)->UseRealTime();
  benchmark::RegisterBenchmark(("Fits240/fit-from-data-" + all).c_str(), fits240, 0, true)
      ->UseRealTime();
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
