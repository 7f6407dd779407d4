// The line search on value sequences that no quadratic gives: every value the
// search asks for comes from the fuzz input, whatever the step. Whatever the
// values, the search must end within kSearchEvaluationBound evaluations
// (docs/termination.md), change neither x nor d before its end, and then
// move x to x + t*d for one evaluated step t whose value it returns.
//
// Input: one byte for the shape of d, the values of x and d, then the values
// returned for the evaluations (fuzz_input.h).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "fuzz_input.h"
#include "marl/solver.h"

namespace {

using marl::fuzz::kSearchEvaluationBound;
using marl::fuzz::sameBits;

using marl::kDim;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_line_search: %s\n", what);
  std::abort();
}

struct StreamEvaluator {
  marl::fuzz::ValueStream& in;
  const double* x0;
  const double* d0;
  std::uint64_t evaluations = 0;
  std::vector<double> steps{}, values{};

  double at(const double* x, const double* d, double t) {
    if (std::memcmp(x, x0, kDim * sizeof(double)) != 0 ||
        std::memcmp(d, d0, kDim * sizeof(double)) != 0) {
      fail("x or d changed during the search");
    }
    if (++evaluations > kSearchEvaluationBound) fail("the search exceeded the evaluation bound");
    const double v = in.value();
    steps.push_back(t);
    values.push_back(v);
    return v;
  }
  void pair(const double* x, const double* d, double t1, double t2, double& f1, double& f2) {
    f1 = at(x, d, t1);
    f2 = at(x, d, t2);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t shape = size > 0 ? data[0] % 3 : 0;
  marl::fuzz::ValueStream in(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  std::vector<double> x(kDim), d(kDim);
  for (double& v : x) v = in.value();
  if (shape == 0) {
    for (double& v : d) v = in.value();  // any direction
  } else if (shape == 1) {
    const double e = in.value();  // every element alike: d'd spans all scales
    for (double& v : d) v = e;
  } else {
    d[in.byte() % kDim] = in.value();  // one element
  }
  const std::vector<double> xBefore = x, dBefore = d;

  StreamEvaluator ev{in, xBefore.data(), dBefore.data()};
  const double v = marl::detail::lineSearch(ev, x.data(), d.data());
  if (ev.evaluations < 7) fail("fewer than 7 evaluations");
  if (std::memcmp(d.data(), dBefore.data(), kDim * sizeof(double)) != 0) fail("d changed");
  bool found = false;
  for (std::size_t k = 0; k < ev.steps.size() && !found; ++k) {
    if (!sameBits(ev.values[k], v)) continue;
    bool fits = true;
    for (int i = 0; i < kDim && fits; ++i) {
      fits = sameBits(xBefore[i] + ev.steps[k] * dBefore[i], x[i]);
    }
    found = fits;
  }
  if (!found) fail("x moved other than to x + t*d for an evaluated step t with the result");
  return 0;
}
