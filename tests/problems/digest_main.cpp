// Prints, for every test problem, what a solve gives: the objective, passes,
// evaluations, stop reason and x, all as exact hexadecimal bit patterns. Two
// builds agree bit for bit exactly when their outputs are the same text.
//   marl-problem-digest                the public solve (the dispatched path)
//   marl-problem-digest --path NAME    every solve through that kernel path
//   marl-problem-digest --paths        the paths this build offers here
//   marl-problem-digest --batch        the same problems through the batch
//                                      entry on all threads: the same text
//   marl-problem-digest --fit          the fits from raw data of the test set:
//                                      their normal equations and solutions
//   marl-problem-digest --path NAME --batch, --path NAME --fit
//                                      the same with the library forced onto
//                                      that path
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernels/kernels.h"
#include "marl/solver.h"
#include "problems.h"

namespace {

// A NaN's sign and payload differ between CPUs and carry no meaning, so all
// NaNs print as one pattern.
unsigned long long bitsOf(double v) {
  if (v != v) return 0x7ff8000000000000ULL;
  unsigned long long u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

void printRun(const char* name, double f, const marl::SolveReport& report, const double* x) {
  std::printf("%s f=%016llx passes=%" PRIu64 " evaluations=%" PRIu64 " stop=%s\n", name, bitsOf(f),
              report.passes, report.evaluations,
              marl::stopReasonName(static_cast<marl::StopReason>(report.stop)));
  std::printf(" x=");
  for (int k = 0; k < marl::kDim; ++k) std::printf("%016llx", bitsOf(x[k]));
  std::printf("\n");
}

// FNV-1a over the bit patterns: one line per set of normal equations instead
// of thousands of values.
unsigned long long hashOf(const double* v, std::size_t n) {
  unsigned long long h = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned long long u = bitsOf(v[i]);
    for (int byte = 0; byte < 8; ++byte) {
      h = (h ^ (u & 0xff)) * 0x100000001b3ULL;
      u >>= 8;
    }
  }
  return h;
}

int batchDigest() {
  const std::vector<marl::test::TestProblem> problems = marl::test::testProblems();
  const std::size_t n = problems.size();
  std::vector<double> A(n * marl::kDim * marl::kDim), b(n * marl::kDim), c(n), x(n * marl::kDim);
  std::vector<marl::SolveReport> reports(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(&A[i * marl::kDim * marl::kDim], problems[i].A.data(),
                sizeof(double) * marl::kDim * marl::kDim);
    std::memcpy(&b[i * marl::kDim], problems[i].b.data(), sizeof(double) * marl::kDim);
    c[i] = problems[i].c;
  }
  const marl::Status status =
      marl::solveQuadraticBatch(n, A.data(), b.data(), c.data(), 0, x.data(), reports.data(), 0);
  if (status != marl::Status::kOk) {
    std::fprintf(stderr, "marl-problem-digest: batch: %s\n", marl::statusName(status));
    return 1;
  }
  for (std::size_t i = 0; i < n; ++i) {
    printRun(problems[i].name.c_str(), reports[i].objective, reports[i], &x[i * marl::kDim]);
  }
  return 0;
}

int fitDigest() {
  for (const marl::test::TestFit& fit : marl::test::testFits()) {
    std::vector<double> A(marl::kDim * marl::kDim), b(fit.count * marl::kDim), c(fit.count);
    std::vector<double> X(fit.count * marl::kDim);
    std::vector<marl::SolveReport> reports(fit.count);
    marl::Status status = marl::normalEquations(fit.M.data(), fit.rows, fit.Y.data(), fit.count,
                                                A.data(), b.data(), c.data());
    if (status == marl::Status::kOk) {
      status = marl::fitLeastSquares(fit.M.data(), fit.rows, fit.Y.data(), fit.count, X.data(),
                                     reports.data(), 0);
    }
    if (status != marl::Status::kOk) {
      std::fprintf(stderr, "marl-problem-digest: %s: %s\n", fit.name.c_str(),
                   marl::statusName(status));
      return 1;
    }
    std::printf("%s rows=%zu A=%016llx b=%016llx c=%016llx\n", fit.name.c_str(), fit.rows,
                hashOf(A.data(), A.size()), hashOf(b.data(), b.size()), hashOf(c.data(), c.size()));
    for (std::size_t n = 0; n < fit.count; ++n) {
      char name[64];
      std::snprintf(name, sizeof name, " column %zu", n + 1);
      printRun(name, reports[n].objective, reports[n], &X[n * marl::kDim]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // [--path NAME] forces that path, for the problems one by one and for
  // every library entry that --batch and --fit call.
  const marl::detail::KernelTable* table = &marl::detail::selectedTable();
  int arg = 1;
  if (argc >= 3 && std::strcmp(argv[1], "--path") == 0) {
    if (!marl::detail::knownPathName(argv[2])) {
      std::fprintf(stderr, "marl-problem-digest: unknown path '%s'\n", argv[2]);
      return 2;
    }
    table = marl::detail::tableNamed(argv[2], marl::detail::cpuFeatures());
    if (table == nullptr || marl::setKernelPath(argv[2]) != marl::Status::kOk) {
      std::fprintf(stderr, "marl-problem-digest: path '%s' is not available here\n", argv[2]);
      return 2;
    }
    arg = 3;
  }
  const char* mode = arg < argc ? argv[arg] : "";
  if (argc > arg + 1 || (arg < argc && std::strcmp(mode, "--paths") != 0 &&
                         std::strcmp(mode, "--batch") != 0 && std::strcmp(mode, "--fit") != 0)) {
    std::fprintf(stderr,
                 "usage: marl-problem-digest [--paths | [--path NAME] [--batch | --fit]]\n");
    return 2;
  }
  if (std::strcmp(mode, "--paths") == 0) {
    for (const marl::detail::KernelTable* t : marl::detail::availableTables()) {
      std::printf("%s\n", t->name);
    }
    return 0;
  }
  if (std::strcmp(mode, "--batch") == 0) return batchDigest();
  if (std::strcmp(mode, "--fit") == 0) return fitDigest();

  for (const marl::test::TestProblem& p : marl::test::testProblems()) {
    std::vector<double> x(marl::kDim);
    marl::SolveReport report{};
    const double f = marl::detail::solveQuadraticReportOn(*table, p.A.data(), p.b.data(), p.c,
                                                          x.data(), &report, nullptr, nullptr);
    printRun(p.name.c_str(), f, report, x.data());
  }
  return 0;
}
