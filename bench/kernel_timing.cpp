// marl-kernel-timing: the speed of every kernel path against the literal one,
// without Google Benchmark, so that it builds wherever the solver builds
// (a cross build for aarch64 included) and runs on the target hardware:
//   Evaluation          one objective evaluation f(x + t*d), as a solve sweeps
//                       (alternating directions where the path does)
//   EvaluationPair      two evaluations from one sweep, time per pair
//   Product             one product A'x, for the gradient
//   SolveLowCondition   a whole solve of fit-low-condition
//   SolveHighCondition  a whole solve of fit-high-condition
// and, for each vector path, one evaluation with the sweeps always forward
// and with them alternating, whichever the path's default is (its table's
// alternateSweeps), so that the choice can be checked on the hardware.
//
//   marl-kernel-timing [--repetitions N] [--min-ms M]
// Every repetition runs every case once, in an order that rotates from one
// repetition to the next, each for at least M milliseconds (default 9
// repetitions of 20 ms); the table gives the median of the repetitions.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_ray.h"
#include "kernels/kernels.h"
#include "marl/solver.h"
#include "problems.h"

namespace {

using marl::kDim;
// A kernel path: its table, as availableTables() lists it.
using Table = const marl::detail::KernelTable*;
using Clock = std::chrono::steady_clock;

volatile double sink;  // where results go, so that no call is optimized away

const marl::test::TestProblem& problem(const std::vector<marl::test::TestProblem>& set,
                                       const char* name) {
  for (const marl::test::TestProblem& p : set) {
    if (p.name == name) return p;
  }
  std::fprintf(stderr, "marl-kernel-timing: no problem named %s\n", name);
  std::exit(2);
}

struct Case {
  Case(std::string f, Table p, std::function<void(long)> r)
      : family(std::move(f)), path(p), run(std::move(r)) {}
  std::string family;
  Table path;
  std::function<void(long)> run;       // runs the case n times
  std::vector<double> nsPerCall = {};  // one figure per repetition
};

using marl::bench::Ray;

// A path's copy of A for its raw kernels, on a 64-byte boundary as
// PathProblem places its own.
struct Panels {
  std::vector<double> storage =
      std::vector<double>(marl::detail::kCopyDoubles + marl::detail::kPanelWidth);
  double* data;
  Panels(const marl::test::TestProblem& p, Table path) {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(storage.data());
    data = storage.data() + ((64 - start % 64) % 64) / sizeof(double);
    path->arrange(p.A.data(), p.b.data(), data);
  }
};

double secondsOf(const std::function<void(long)>& run, long n) {
  const Clock::time_point start = Clock::now();
  run(n);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Calls per batch so that one batch takes at least minSeconds.
long batchSize(const std::function<void(long)>& run, double minSeconds) {
  long n = 1;
  for (;;) {
    const double s = secondsOf(run, n);
    if (s >= minSeconds || n >= (1L << 40)) return n;
    const double scale = s > 0 ? 1.2 * minSeconds / s : 10.0;
    n = std::max(n + 1, static_cast<long>(n * std::min(scale, 100.0)));
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 9;
  double minMs = 20.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) {
      repetitions = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--min-ms") == 0 && i + 1 < argc) {
      minMs = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: marl-kernel-timing [--repetitions N] [--min-ms M]\n");
      return 2;
    }
  }
  if (repetitions < 1 || !(minMs > 0)) {
    std::fprintf(stderr, "marl-kernel-timing: need at least one repetition and a positive time\n");
    return 2;
  }

  const std::vector<marl::test::TestProblem> set = marl::test::testProblems();
  const marl::test::TestProblem& low = problem(set, "fit-low-condition");
  const marl::test::TestProblem& high = problem(set, "fit-high-condition");
  const Ray ray(low);
  const marl::detail::KernelTables paths = marl::detail::availableTables();

  std::vector<std::unique_ptr<marl::detail::PathProblem>> prepared;
  std::vector<std::unique_ptr<Panels>> copies;
  std::vector<Case> cases;
  for (Table path : paths) {
    prepared.push_back(
        std::make_unique<marl::detail::PathProblem>(*path, low.A.data(), low.b.data(), low.c));
    marl::detail::PathProblem* pp = prepared.back().get();
    cases.push_back({"Evaluation", path, [pp, &ray](long n) {
                       double acc = 0.0;
                       for (long i = 0; i < n; ++i) {
                         acc += pp->objective(ray.x.data(), ray.d.data(), 1e-3 + 1e-9 * (i & 7));
                       }
                       sink = acc;
                     }});
    cases.push_back({"EvaluationPair", path, [pp, &ray](long n) {
                       double acc = 0.0;
                       for (long i = 0; i < n; ++i) {
                         double f1, f2;
                         pp->objectivePair(ray.x.data(), ray.d.data(), 1e-3, 2e-3 + 1e-9 * (i & 7),
                                           &f1, &f2);
                         acc += f1 + f2;
                       }
                       sink = acc;
                     }});
    cases.push_back({"Product", path, [pp, &ray](long n) {
                       std::vector<double> g(kDim);
                       double acc = 0.0;
                       for (long i = 0; i < n; ++i) {
                         pp->product(ray.x.data(), g.data());
                         acc += g[i % kDim];
                       }
                       sink = acc;
                     }});
    for (const marl::test::TestProblem* p : {&low, &high}) {
      const std::string family = p == &low ? "SolveLowCondition" : "SolveHighCondition";
      cases.push_back({family, path, [p, path](long n) {
                         std::vector<double> x(kDim);
                         double acc = 0.0;
                         for (long i = 0; i < n; ++i) {
                           acc += marl::detail::solveQuadraticReportOn(*path, p->A.data(),
                                                                       p->b.data(), p->c, x.data(),
                                                                       nullptr, nullptr, nullptr);
                         }
                         sink = acc;
                       }});
    }
    // The direction of the sweeps, for the paths that have one.
    if (path != &marl::detail::kLiteralTable) {
      copies.push_back(std::make_unique<Panels>(low, path));
      const double* copy = copies.back()->data;
      const auto kernel = path->objective;
      for (bool alternate : {false, true}) {
        cases.push_back({alternate ? "EvaluationAlternating" : "EvaluationForward", path,
                         [kernel, copy, alternate, &ray, &low](long n) {
                           double acc = 0.0;
                           bool backwards = false;
                           for (long i = 0; i < n; ++i) {
                             acc += kernel(copy, low.c, ray.x.data(), ray.d.data(),
                                           1e-3 + 1e-9 * (i & 7), backwards);
                             backwards = alternate && !backwards;
                           }
                           sink = acc;
                         }});
      }
    }
  }

  // Batch sizes first, then the repetitions, each in a rotated order so that
  // a slow moment of the machine does not always fall on the same case.
  const double minSeconds = minMs / 1000.0;
  std::vector<long> batch;
  for (const Case& c : cases) batch.push_back(batchSize(c.run, minSeconds));
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::size_t k = (i + static_cast<std::size_t>(r) * 7) % cases.size();
      cases[k].nsPerCall.push_back(1e9 * secondsOf(cases[k].run, batch[k]) / batch[k]);
    }
  }

  std::vector<std::string> families;
  for (const Case& c : cases) {
    if (std::find(families.begin(), families.end(), c.family) == families.end()) {
      families.push_back(c.family);
    }
  }
  auto figure = [&](const std::string& family, Table path) -> double {
    for (const Case& c : cases) {
      if (c.family == family && c.path == path) return median(c.nsPerCall);
    }
    return -1.0;
  };
  std::printf("median of %d interleaved repetitions of at least %g ms; microseconds per call\n",
              repetitions, minMs);
  std::printf("%-22s", "benchmark");
  for (Table path : paths) std::printf("%14s", path->name);
  for (Table path : paths) {
    if (path != &marl::detail::kLiteralTable) {
      std::printf("%12s", (std::string(path->name) + " x").c_str());
    }
  }
  std::printf("\n");
  for (const std::string& family : families) {
    std::printf("%-22s", family.c_str());
    for (Table path : paths) {
      const double t = figure(family, path);
      if (t < 0) {
        std::printf("%14s", "-");
      } else {
        std::printf("%12.3fus", t / 1000.0);
      }
    }
    // The direction cases have no literal figure of their own: their ratio
    // is against the literal Evaluation.
    double base = figure(family, &marl::detail::kLiteralTable);
    if (base < 0) base = figure("Evaluation", &marl::detail::kLiteralTable);
    for (Table path : paths) {
      if (path == &marl::detail::kLiteralTable) continue;
      const double t = figure(family, path);
      if (t > 0 && base > 0) {
        std::printf("%12.2f", base / t);
      } else {
        std::printf("%12s", "-");
      }
    }
    std::printf("\n");
  }
  return 0;
}
