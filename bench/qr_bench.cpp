// Speed of the Householder QR fit (qr_fit.h) on the shapes of
// bench/octave_qr.m (which times Octave's M\Y on the same numbers) and of
// docs/performance.md's table, on one thread and on all:
//   QrFit/<m>x<N>/<threads>/<refined|plain>/<path>  m rows, N columns of Y
//   QrFactor/<m>/<threads>/<path>   the factorization alone (qrFactorOn)
//   QrFactor/<m>/reference          qrFactor, column by column on one thread
//   QrSweep/<m>/<path>              Q'c for one group of kQrGroup columns
//   QrSweepPair/<m>/<path>          Q'c for a pair of groups (kQrPair columns)
//   QrResidual/<m>/<path>           the refinement's r = y' - M'x' for one group
//   QrResidualPair/<m>/<path>       the same for a pair, in one pass over M
//   Peak                            one core's multiply+add peak without FMA
// <path> is the kernel path forced for the run: "literal" (the scalar
// loops) and the fastest this CPU runs. Wall-clock time, the workspace
// allocated once outside the loop. GFLOP/s counts the textbook operations:
// 2*69^2*(m - 23) for the factorization, 4*(m - p) per reflector (pivot row
// p) and column for a sweep, 2*m per kept column of M and column of Y for
// the residual.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fits/fits.h"
#include "kernels/kernels.h"
#include "marl/solver.h"
#include "peak.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kColumns = static_cast<std::size_t>(marl::kDim);

// M(i, j) = ((7i + 13j) mod 101)/50 - 1 + 1/(1 + i + j) and
// Y(i, k) = ((3i + 5k) mod 37)/18 - 1, as bench/qr_bench_data.m builds them.
struct Data {
  std::vector<double> M, Y;
  Data(std::size_t rows, std::size_t count) : M(rows * kColumns), Y(rows * count) {
    for (std::size_t j = 0; j < kColumns; ++j) {
      for (std::size_t i = 0; i < rows; ++i) {
        M[j * rows + i] = static_cast<double>((i * 7 + j * 13) % 101) / 50 - 1 +
                          1 / static_cast<double>(1 + i + j);
      }
    }
    for (std::size_t k = 0; k < count; ++k) {
      for (std::size_t i = 0; i < rows; ++i) {
        Y[k * rows + i] = static_cast<double>((i * 3 + k * 5) % 37) / 18 - 1;
      }
    }
  }
};

void qrFit(benchmark::State& state, std::size_t rows, std::size_t count, unsigned threads,
           bool refine, const char* path) {
  if (marl::setKernelPath(path) != marl::Status::kOk) {
    state.SkipWithError("the kernel path does not run here");
    return;
  }
  const Data data(rows, count);
  std::vector<double> X(kColumns * count);
  std::vector<double> work(marl::detail::qrWorkspaceDoubles(rows, threads));
  int rank = 0;
  for (auto _ : state) {
    marl::detail::qrFit(data.M.data(), rows, data.Y.data(), count, X.data(), &rank, refine,
                        work.data(), work.size(), threads);
    benchmark::DoNotOptimize(X.data());
    benchmark::ClobberMemory();
  }
  state.counters["rank"] = rank;
}

double factorFlops(std::size_t rows) {
  return 2.0 * kColumns * kColumns * (static_cast<double>(rows) - kColumns / 3.0);
}

void qrFactorReference(benchmark::State& state, std::size_t rows) {
  const Data data(rows, 0);
  std::vector<double> F(rows * kColumns);
  double diag[marl::kDim], tau[marl::kDim];
  std::ptrdiff_t pivot[marl::kDim];
  int exponent[marl::kDim];
  for (auto _ : state) {
    marl::detail::qrFactor(data.M.data(), rows, F.data(), diag, tau, pivot, exponent);
    benchmark::DoNotOptimize(F.data());
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(factorFlops(rows) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void qrFactorOn(benchmark::State& state, std::size_t rows, unsigned threads, const char* path) {
  const marl::detail::KernelTable* table =
      marl::detail::tableNamed(path, marl::detail::cpuFeatures());
  if (table == nullptr) {
    state.SkipWithError("the kernel path does not run here");
    return;
  }
  const Data data(rows, 0);
  std::vector<double> F(rows * kColumns);
  std::vector<double> scratch(rows * marl::detail::kQrGroup * threads);
  marl::detail::QrFactorView f;
  for (auto _ : state) {
    marl::detail::qrFactorOn(table->qr, data.M.data(), rows, F.data(), &f, scratch.data(), threads);
    benchmark::DoNotOptimize(F.data());
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(factorFlops(rows) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// One group of columns of Y and the factors of M, made once on `path`
// outside a kernel benchmark's loop; table is null where the path does not
// run (the benchmark is then skipped).
struct FactoredGroup {
  static constexpr std::size_t kG = marl::detail::kQrGroup;
  const marl::detail::KernelTable* table;
  Data data;
  std::vector<double> F;
  std::vector<double> scratch;
  marl::detail::QrFactorView f;
  int rank = 0;

  FactoredGroup(benchmark::State& state, std::size_t rows, const char* path)
      : table(marl::detail::tableNamed(path, marl::detail::cpuFeatures())),
        data(rows, kG),
        F(rows * kColumns),
        scratch(rows * kG) {
    if (table == nullptr) {
      state.SkipWithError("the kernel path does not run here");
      return;
    }
    rank =
        marl::detail::qrFactorOn(table->qr, data.M.data(), rows, F.data(), &f, scratch.data(), 1);
  }
};

// Q'c on one group of columns of Y (or a pair, kQrPair columns), the
// factors made once outside the loop: the sweep the solves and the
// factorization spend their time in.
void qrSweep(benchmark::State& state, std::size_t rows, const char* path, bool pair) {
  FactoredGroup g(state, rows, path);
  if (g.table == nullptr) return;
  const std::size_t kG = pair ? marl::detail::kQrPair : FactoredGroup::kG;
  const Data& data = g.data;
  const marl::detail::QrFactorView& f = g.f;
  std::vector<double> c(rows * kG);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t q = 0; q < kG; ++q) c[i * kG + q] = data.Y[q % FactoredGroup::kG * rows + i];
  }
  const auto apply = pair ? g.table->qr.applyQTransposePair : g.table->qr.applyQTranspose;
  for (auto _ : state) {
    apply(f, c.data(), 0, marl::kDim);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  double flops = 0.0;
  for (int j = 0; j < marl::kDim; ++j) {
    if (f.pivotRow[j] >= 0) {
      flops += 4.0 * kG * static_cast<double>(rows - static_cast<std::size_t>(f.pivotRow[j]));
    }
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// The refinement's residual on one group of columns of Y (or a pair, in one
// pass over M), the factors made once outside the loop: it reads all of M
// once per group or pair.
void qrResidual(benchmark::State& state, std::size_t rows, const char* path, bool pair) {
  FactoredGroup g(state, rows, path);
  if (g.table == nullptr) return;
  constexpr std::size_t kG = FactoredGroup::kG;
  const std::size_t width = pair ? marl::detail::kQrPair : kG;
  const Data& data = g.data;
  const double* y[marl::detail::kQrPair];
  double yScale[marl::detail::kQrPair];
  for (std::size_t q = 0; q < width; ++q) {
    y[q] = data.Y.data() + q % kG * rows;
    yScale[q] = 1.0;
  }
  std::vector<double> x(kColumns * width, 0.5);
  std::vector<double> r(rows * width);
  const double* xs[2] = {x.data(), x.data() + kColumns * kG};
  for (auto _ : state) {
    if (pair) {
      g.table->qr.residualPair(g.f, data.M.data(), y, yScale, xs, r.data());
    } else {
      g.table->qr.residual(g.f, data.M.data(), y, yScale, x.data(), r.data(), kG);
    }
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * static_cast<double>(width * rows) * g.rank * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate);
}

#if defined(__x86_64__)
using marl::bench::peakChains;

void peak(benchmark::State& state) {
  long iterations = 1000000;
  for (auto _ : state) {
    // The count passes through DoNotOptimize so that the call is made every
    // time, not once for the loop.
    benchmark::DoNotOptimize(iterations);
    double sum = peakChains(iterations);
    benchmark::DoNotOptimize(sum);
  }
  // 12 chains x 4 lanes x (1 multiply + 1 add) per iteration.
  state.counters["GFLOP/s"] =
      benchmark::Counter(12.0 * 4 * 2 * static_cast<double>(iterations) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate);
}
#endif

void registerAll() {
  struct Shape {
    std::size_t rows, count;
    benchmark::TimeUnit unit;
  };
  const unsigned all = marl::detail::hardwareThreads();
  const char* fastest = marl::kernelPath();
  for (const Shape shape :
       {Shape{10000, 240, benchmark::kMillisecond}, Shape{100000, 10, benchmark::kMillisecond},
        Shape{10000, 1, benchmark::kMillisecond}, Shape{2000, 1, benchmark::kMicrosecond},
        Shape{300, 1, benchmark::kMicrosecond}}) {
    for (const unsigned threads : {1u, all}) {
      for (const bool refine : {true, false}) {
        for (const char* path : {"literal", fastest}) {
          const std::string name = "QrFit/" + std::to_string(shape.rows) + "x" +
                                   std::to_string(shape.count) + "/" + std::to_string(threads) +
                                   (refine ? "/refined/" : "/plain/") + path;
          benchmark::RegisterBenchmark(name.c_str(), qrFit, shape.rows, shape.count, threads,
                                       refine, path)
              ->UseRealTime()
              ->Unit(shape.unit);
        }
      }
    }
  }
  for (const std::size_t rows :
       {std::size_t{100000}, std::size_t{10000}, std::size_t{2000}, std::size_t{300}}) {
    const std::string m = std::to_string(rows);
    const benchmark::TimeUnit unit =
        rows >= 10000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
    for (const unsigned threads : {1u, 2u, 4u, 8u, all}) {
      for (const char* path : {"literal", fastest}) {
        benchmark::RegisterBenchmark(
            ("QrFactor/" + m + "/" + std::to_string(threads) + "/" + path).c_str(), qrFactorOn,
            rows, threads, path)
            ->UseRealTime()
            ->Unit(unit);
      }
    }
    benchmark::RegisterBenchmark(("QrFactor/" + m + "/reference").c_str(), qrFactorReference, rows)
        ->UseRealTime()
        ->Unit(unit);
    for (const char* path : {"literal", fastest}) {
      benchmark::RegisterBenchmark(("QrSweep/" + m + "/" + path).c_str(), qrSweep, rows, path,
                                   false)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("QrSweepPair/" + m + "/" + path).c_str(), qrSweep, rows, path,
                                   true)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("QrResidual/" + m + "/" + path).c_str(), qrResidual, rows, path,
                                   false)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("QrResidualPair/" + m + "/" + path).c_str(), qrResidual, rows,
                                   path, true)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
#if defined(__x86_64__)
  benchmark::RegisterBenchmark("Peak", peak)->UseRealTime();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
