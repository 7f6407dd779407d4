// Speed of a QR fit's statistics: m = 10,000 rows, n = 69 columns, N = 240
// columns of Y, on the data of bench/qr_bench.cpp (bench/qr_bench_data.m,
// which bench/octave_lscov.m times Octave's lscov on):
//   StatsFit/<threads>/fit          X alone (the general fit entry, no statistics)
//   StatsFit/<threads>/stdx_mse     X, the standard errors and mse
//   StatsFit/<threads>/stdx_mse_S   X, the standard errors, mse and S
//   StatsFit/<threads>/fit_0.3.0    X from the 69-column entry of 0.3.0
//   StatsAlone/<threads>/<asked>    the statistics of a given X alone (fitStatistics)
//   StatsFactor                     the factorization the statistics start from
// Wall-clock time, and the CPU time of the whole process (every thread),
// which the machine's load moves less; every output array is allocated once
// outside the loop.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fits/fits.h"
#include "marl/solver.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kColumns = static_cast<std::size_t>(marl::kDim);
constexpr std::size_t kRows = 10000;
constexpr std::size_t kCount = 240;

// M(i, j) = ((7i + 13j) mod 101)/50 - 1 + 1/(1 + i + j) and
// Y(i, k) = ((3i + 5k) mod 37)/18 - 1, as bench/qr_bench_data.m builds them.
struct Data {
  std::vector<double> M, Y;
  Data() : M(kRows * kColumns), Y(kRows * kCount) {
    for (std::size_t j = 0; j < kColumns; ++j) {
      for (std::size_t i = 0; i < kRows; ++i) {
        M[j * kRows + i] = static_cast<double>((i * 7 + j * 13) % 101) / 50 - 1 +
                           1 / static_cast<double>(1 + i + j);
      }
    }
    for (std::size_t k = 0; k < kCount; ++k) {
      for (std::size_t i = 0; i < kRows; ++i) {
        Y[k * kRows + i] = static_cast<double>((i * 3 + k * 5) % 37) / 18 - 1;
      }
    }
  }
};

const Data& data() {
  static const Data d;
  return d;
}

enum class Asked { kNothing, kStdxMse, kAll, kOldEntry };

void statsFit(benchmark::State& state, unsigned threads, Asked asked) {
  const Data& d = data();
  std::vector<double> X(kColumns * kCount), stdx(kColumns * kCount), mse(kCount);
  std::vector<double> S(asked == Asked::kAll ? kColumns * kColumns * kCount : 0);
  std::vector<marl::SolveReport> reports(kCount);
  marl::Options options;
  options.method = marl::Method::kQr;
  options.threads = threads;
  marl::FitStatistics statistics;
  statistics.stdx = stdx.data();
  statistics.mse = mse.data();
  if (asked == Asked::kAll) statistics.covariance = S.data();
  for (auto _ : state) {
    marl::Status s;
    if (asked == Asked::kOldEntry) {
      s = marl::fitLeastSquares(d.M.data(), kRows, d.Y.data(), kCount, X.data(), reports.data(),
                                options);
    } else {
      s = marl::fitLeastSquares(d.M.data(), kRows, kColumns, d.Y.data(), kCount, nullptr, X.data(),
                                reports.data(), options,
                                asked == Asked::kNothing ? nullptr : &statistics);
    }
    if (s != marl::Status::kOk) {
      state.SkipWithError(marl::statusName(s));
      break;
    }
    benchmark::DoNotOptimize(X.data());
    benchmark::DoNotOptimize(stdx.data());
    benchmark::ClobberMemory();
  }
}

// What the statistics add to a fit, timed on the X the fit returns.
void statsAlone(benchmark::State& state, unsigned threads, Asked asked) {
  const Data& d = data();
  std::vector<double> X(kColumns * kCount), stdx(kColumns * kCount), mse(kCount);
  std::vector<double> S(asked == Asked::kAll ? kColumns * kColumns * kCount : 0);
  marl::Options options;
  options.method = marl::Method::kQr;
  options.threads = threads;
  marl::fitLeastSquares(d.M.data(), kRows, kColumns, d.Y.data(), kCount, nullptr, X.data(), nullptr,
                        options, nullptr);
  marl::FitStatistics statistics;
  statistics.stdx = stdx.data();
  statistics.mse = mse.data();
  if (asked == Asked::kAll) statistics.covariance = S.data();
  for (auto _ : state) {
    marl::detail::ResidualOutputs outputs;
    outputs.statistics = &statistics;
    marl::detail::fitStatistics(d.M.data(), kRows, kColumns, d.Y.data(), kCount, X.data(), threads,
                                nullptr, outputs);
    benchmark::DoNotOptimize(stdx.data());
    benchmark::ClobberMemory();
  }
}

void statsFactor(benchmark::State& state) {
  const Data& d = data();
  std::vector<double> F(kRows * kColumns);
  double diag[marl::kDim], tau[marl::kDim];
  std::ptrdiff_t pivot[marl::kDim];
  int exponent[marl::kDim];
  for (auto _ : state) {
    marl::detail::qrFactor(d.M.data(), kRows, F.data(), diag, tau, pivot, exponent);
    benchmark::DoNotOptimize(F.data());
    benchmark::ClobberMemory();
  }
}

void registerAll() {
  const unsigned all = marl::detail::hardwareThreads();
  struct Kind {
    const char* name;
    Asked asked;
  };
  for (const unsigned threads : {all, 1u}) {
    for (const Kind kind : {Kind{"fit", Asked::kNothing}, Kind{"stdx_mse", Asked::kStdxMse},
                            Kind{"stdx_mse_S", Asked::kAll}, Kind{"fit_0.3.0", Asked::kOldEntry}}) {
      const std::string name = "StatsFit/" + std::to_string(threads) + "/" + kind.name;
      benchmark::RegisterBenchmark(name.c_str(), statsFit, threads, kind.asked)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    for (const Kind kind : {Kind{"stdx_mse", Asked::kStdxMse}, Kind{"stdx_mse_S", Asked::kAll}}) {
      const std::string name = "StatsAlone/" + std::to_string(threads) + "/" + kind.name;
      benchmark::RegisterBenchmark(name.c_str(), statsAlone, threads, kind.asked)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("StatsFactor", statsFactor)
      ->MeasureProcessCPUTime()
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
