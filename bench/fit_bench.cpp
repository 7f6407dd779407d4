// The fits on the shapes of docs/performance.md's table against Octave
// (bench/octave_fit_table.m times the same shapes): m rows of M (m x 69) and
// N columns of Y, on all threads and on one.
//   Fit/<method>/<m>x<N>/<threads>   marl_fit's work, 'cg' or 'qr'
//   Form/<m>x<N>/<threads>           the normal equations alone, A, b and c
//   Peak/<threads>                   the multiply+add peak without FMA
//   Team/<threads>/<stack>           starting and joining that many threads
//                                    that do nothing, on the library's stack
//                                    ('library', 1 MB) or the platform's
//                                    ('default', for a caller's callback)
// Each reports GFLOP/s (counted as the textbook operations: m*69*70/2 + N*m*69
// multiply-adds for forming, two flops each; 2*69^2*(m - 23)*1 + ... for the
// QR fit, see qrFlops), so that each phase can be set against Peak.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "fits/fits.h"
#include "kernels/kernels.h"
#include "marl/solver.h"
#include "peak.h"
#include "platform/platform.h"
#include "problems.h"

namespace {

using marl::kDim;

struct Data {
  std::size_t rows;
  std::size_t count;
  std::vector<double> M;
  std::vector<double> Y;
};

// Uniform M and, for each column of Y, M times a coefficient vector plus a
// little noise, as a fit sees them.
const Data& data(std::size_t rows, std::size_t count) {
  static std::vector<Data*> made;
  for (Data* d : made) {
    if (d->rows == rows && d->count == count) return *d;
  }
  Data* d =
      new Data{rows, count, std::vector<double>(rows * kDim), std::vector<double>(rows * count)};
  marl::test::Uniform u(rows * 131 + count);
  for (double& v : d->M) v = u.next();
  std::vector<double> truth(kDim);
  for (std::size_t n = 0; n < count; ++n) {
    for (double& t : truth) t = 2.0 * u.next() + 0.5;
    for (std::size_t i = 0; i < rows; ++i) {
      double sum = 0.0;
      for (int j = 0; j < kDim; ++j) sum = sum + d->M[j * rows + i] * truth[j];
      d->Y[n * rows + i] = sum + 0.01 * u.next();
    }
  }
  made.push_back(d);
  return *d;
}

double formFlops(std::size_t m, std::size_t n) {
  return 2.0 * static_cast<double>(m) * (kDim * (kDim + 1) / 2.0 + (kDim + 1.0) * n);
}

// Householder QR of m x 69, then Q'y, R\ and one refinement (r = y - Mx, Q'r,
// R\) per column: 2*69^2*(m - 69/3) for the factor, 4*m*69 + 69^2 per column
// for each application of Q' and back substitution, 2*m*69 for the residual.
double qrFlops(std::size_t m, std::size_t n) {
  const double md = static_cast<double>(m);
  const double factor = 2.0 * kDim * kDim * (md - kDim / 3.0);
  const double perColumn = 2.0 * (4.0 * md * kDim + kDim * kDim) + 2.0 * md * kDim;
  return factor + perColumn * static_cast<double>(n);
}

void fit(benchmark::State& state, marl::Method method, std::size_t rows, std::size_t count,
         unsigned threads) {
  const Data& d = data(rows, count);
  std::vector<double> X(count * kDim);
  marl::Options options;
  options.method = method;
  options.threads = threads;
  for (auto _ : state) {
    marl::fitLeastSquares(d.M.data(), rows, d.Y.data(), count, X.data(), nullptr, options);
    benchmark::DoNotOptimize(X.data());
    benchmark::ClobberMemory();
  }
  const double flops = method == marl::Method::kQr ? qrFlops(rows, count) : formFlops(rows, count);
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void form(benchmark::State& state, std::size_t rows, std::size_t count, unsigned threads) {
  const Data& d = data(rows, count);
  std::vector<double> A(kDim * kDim), b(count * kDim), c(count);
  const marl::detail::KernelTable& table = marl::detail::selectedTable();
  for (auto _ : state) {
    marl::detail::normalEquationsOn(table, d.M.data(), rows, d.Y.data(), count, A.data(), b.data(),
                                    c.data(), threads);
    benchmark::DoNotOptimize(A.data());
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP/s"] = benchmark::Counter(formFlops(rows, count) * 1e-9,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

#if defined(__x86_64__)
using marl::bench::peakChains;
#endif

struct PeakRun {
  long iterations;
  std::atomic<double> sink{0.0};
};

void peakWork(void* arg) {
  PeakRun& run = *static_cast<PeakRun*>(arg);
#if defined(__x86_64__)
  run.sink.store(peakChains(run.iterations));
#else
  (void)run;
#endif
}

void peak(benchmark::State& state, unsigned threads) {
  PeakRun run;
  run.iterations = 1000000;
  for (auto _ : state) marl::detail::runOnThreads(threads, peakWork, &run);
  // 12 chains x 4 lanes x (1 multiply + 1 add) per iteration and thread.
  state.counters["GFLOP/s"] = benchmark::Counter(12.0 * 4 * 2 * run.iterations * threads * 1e-9,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void nothing(void* /*arg*/) {}

void team(benchmark::State& state, unsigned threads, marl::detail::WorkerStack stack) {
  for (auto _ : state) marl::detail::runOnThreads(threads, nothing, nullptr, stack);
}

void registerAll() {
  const unsigned all = marl::detail::hardwareThreads();
  struct Shape {
    std::size_t rows, count;
  };
  const Shape shapes[] = {{300, 1}, {2000, 1}, {10000, 1}, {10000, 240}, {100000, 10}};
  for (unsigned threads : {all, 1u}) {
    const std::string t = "/" + std::to_string(threads);
    for (const Shape& s : shapes) {
      const std::string shape = std::to_string(s.rows) + "x" + std::to_string(s.count);
      benchmark::RegisterBenchmark(("Fit/qr/" + shape + t).c_str(), fit, marl::Method::kQr, s.rows,
                                   s.count, threads)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Fit/cg/" + shape + t).c_str(), fit, marl::Method::kCg, s.rows,
                                   s.count, threads)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Form/" + shape + t).c_str(), form, s.rows, s.count, threads)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("Peak" + t).c_str(), peak, threads)->UseRealTime();
  }
  for (unsigned threads : {2u, all}) {
    const std::string t = "/" + std::to_string(threads);
    benchmark::RegisterBenchmark(("Team" + t + "/library").c_str(), team, threads,
                                 marl::detail::WorkerStack::kLibrary)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Team" + t + "/default").c_str(), team, threads,
                                 marl::detail::WorkerStack::kCallers)
        ->UseRealTime();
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
