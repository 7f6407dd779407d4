// Speed of the Householder QR fit (qr_fit.h) on the shapes of
// bench/octave_qr.m, which times Octave's M\Y on the same numbers:
//   QrFit/10000x240/<threads>/<refined|plain>/<path>  m = 10,000 rows, 240 columns of Y
//   QrFit/2000x1/1/<refined|plain>/<path>             m = 2,000 rows, one column
//   QrFit/300x1/1/<refined|plain>/<path>              m = 300 rows, one column
//   QrFactor/<m>               the factorization alone
// <path> is the kernel path forced for the run: "literal" (the scalar
// solves) and the fastest this CPU runs.
// Wall-clock time, the workspace allocated once outside the loop.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fits/fits.h"
#include "marl/solver.h"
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

void qrFactor(benchmark::State& state, std::size_t rows) {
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
}

void registerAll() {
  struct Shape {
    std::size_t rows, count;
    benchmark::TimeUnit unit;
  };
  const unsigned all = marl::detail::hardwareThreads();
  const char* fastest = marl::kernelPath();
  for (const Shape shape :
       {Shape{10000, 240, benchmark::kMillisecond}, Shape{2000, 1, benchmark::kMicrosecond},
        Shape{300, 1, benchmark::kMicrosecond}}) {
    for (const unsigned threads : {1u, all}) {
      if (shape.count == 1 && threads != 1) continue;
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
  benchmark::RegisterBenchmark("QrFactor/10000", qrFactor, 10000)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("QrFactor/300", qrFactor, 300)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
