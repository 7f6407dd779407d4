// Prints, for every test problem, what a solve gives: the objective, passes,
// evaluations, stop reason and x, all as exact hexadecimal bit patterns. Two
// builds agree bit for bit exactly when their outputs are the same text.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel_paths.h"
#include "problems.h"
#include "solver.h"

namespace {

// A NaN's sign and payload differ between CPUs and carry no meaning, so all
// NaNs print as one pattern.
unsigned long long bitsOf(double v) {
  if (v != v) return 0x7ff8000000000000ULL;
  unsigned long long u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  marl::detail::KernelPath path = marl::detail::dispatchedPath();
  if (argc == 2 && std::strcmp(argv[1], "--paths") == 0) {
    for (marl::detail::KernelPath p : marl::detail::availablePaths()) {
      std::printf("%s\n", marl::detail::pathName(p));
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--path") == 0) {
    if (!marl::detail::pathFromName(argv[2], &path)) {
      std::fprintf(stderr, "marl-problem-digest: unknown path '%s'\n", argv[2]);
      return 2;
    }
    if (!marl::detail::pathAvailable(path)) {
      std::fprintf(stderr, "marl-problem-digest: path '%s' is not available here\n", argv[2]);
      return 2;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: marl-problem-digest [--paths | --path NAME]\n");
    return 2;
  }

  for (const marl::test::TestProblem& p : marl::test::testProblems()) {
    std::vector<double> x(marl::kDim);
    marl::SolveReport report{};
    const double f = marl::detail::solveQuadraticReportOn(path, p.A.data(), p.b.data(), p.c,
                                                          x.data(), &report, nullptr, nullptr);
    std::printf("%s f=%016llx passes=%" PRIu64 " evaluations=%" PRIu64 " stop=%s\n",
                p.name.c_str(), bitsOf(f), report.passes, report.evaluations,
                marl::stopReasonName(static_cast<marl::StopReason>(report.stop)));
    std::printf(" x=");
    for (double v : x) std::printf("%016llx", bitsOf(v));
    std::printf("\n");
  }
  return 0;
}
