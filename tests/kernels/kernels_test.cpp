// The vector kernels against the literal ones on values where a changed
// order of operations, a fused multiply-add, flushed subnormals or a lost sign
// of zero would show: each kernel of each available path, sweeping in both
// directions, must give exactly the bits of matVec and objectiveAlongRay.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bits.h"
#include "kernels/kernels.h"
#include "marl/solver.h"
#include "problems.h"

namespace marl {
namespace {

constexpr double kTwo53 = 9007199254740992.0;  // 2^53: adding 1 to it rounds back to it
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using Kernels = detail::KernelTable;

// The paths this CPU runs, each with its own copy of A (the literal one's is
// A and b as given, which the same cases check).
std::vector<Kernels> availableKernels() {
  std::vector<Kernels> kernels;
  for (const Kernels* table : detail::availableTables()) kernels.push_back(*table);
  return kernels;
}

// A model and a ray; the product is taken of x, the objective at x + t*d.
struct Case {
  std::string name;
  std::vector<double> A = std::vector<double>(kDim * kDim, 0.0);
  std::vector<double> b = std::vector<double>(kDim, 0.0);
  double c = 0.0;
  std::vector<double> x = std::vector<double>(kDim, 0.0);
  std::vector<double> d = std::vector<double>(kDim, 0.0);
  double t = 0.0;
  double t2 = 0.0;  // the second step of the pair
};

Case randomCase(const std::string& name, unsigned long long seed, double scaleA, double scaleX) {
  Case k{name};
  test::Uniform u(seed);
  for (double& v : k.A) v = scaleA * u.next();
  for (double& v : k.b) v = u.next();
  for (double& v : k.x) v = scaleX * u.next();
  for (double& v : k.d) v = scaleX * u.next();
  k.c = u.next();
  k.t = 0.375;
  k.t2 = -1.25;
  return k;
}

// Column j runs 2^53, 1, 1, 1, -2^53 from a row that moves with j, so that the
// pattern meets every lane and every row position of the sweeps. In order
// each 1 is absorbed and output j is exactly 0; any other order or any split
// of the sum keeps some of the ones. b carries the same pattern, so y'b is 0
// only if it too is summed in order.
Case absorptionCase() {
  Case k{"absorption in every output"};
  for (int j = 0; j < kDim; ++j) {
    const int start = (j * 7) % (kDim - 4);
    double* column = k.A.data() + j * kDim;
    column[start] = kTwo53;
    column[start + 1] = 1.0;
    column[start + 2] = 1.0;
    column[start + 3] = 1.0;
    column[start + 4] = -kTwo53;
  }
  for (double& v : k.x) v = 1.0;
  k.b[10] = kTwo53;
  k.b[11] = 1.0;
  k.b[12] = 1.0;
  k.b[13] = 1.0;
  k.b[14] = -kTwo53;
  k.t = 0.0;
  k.t2 = 0.0;
  return k;
}

std::vector<Case> cases() {
  std::vector<Case> set;
  set.push_back(randomCase("random", 11, 1.0, 1.0));
  set.push_back(absorptionCase());

  // Every product -0.0: the sums start from +0.0 and stay +0.0.
  Case zeros{"negative zeros"};
  for (double& v : zeros.A) v = -0.0;
  for (double& v : zeros.x) v = 1.0;
  for (int k = 0; k < kDim; k += 3) zeros.d[k] = -0.0;
  zeros.c = -0.0;
  zeros.t = 0.0;
  zeros.t2 = -0.0;
  set.push_back(zeros);

  // NaN, +Inf and -Inf in chosen lanes, and Inf - Inf within one column.
  Case nonFinite = randomCase("NaN and infinities in A", 12, 1.0, 1.0);
  nonFinite.A[0 * kDim + 3] = kNaN;
  nonFinite.A[13 * kDim + 68] = kInf;
  nonFinite.A[30 * kDim + 0] = -kInf;
  nonFinite.A[47 * kDim + 10] = kInf;
  nonFinite.A[47 * kDim + 11] = -kInf;
  nonFinite.A[68 * kDim + 40] = kNaN;
  set.push_back(nonFinite);

  // An infinite element of x or d: 0*Inf is NaN wherever A has a zero.
  Case infX = randomCase("infinite x and d", 13, 1.0, 1.0);
  for (int j = 0; j < kDim; j += 2) infX.A[j * kDim + 20] = 0.0;
  infX.x[20] = kInf;
  infX.d[21] = -kInf;
  infX.t = 0.0;  // still NaN from 0 * -Inf
  set.push_back(infX);

  // Products and sums in the subnormal range, where flushing to zero shows.
  set.push_back(randomCase("subnormal products", 14, 1e-300, 1e-10));
  // Products that overflow to infinity in some lanes.
  set.push_back(randomCase("overflowing products", 15, 1e300, 1e10));
  return set;
}

void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

class KernelCases : public ::testing::TestWithParam<Case> {};

TEST_P(KernelCases, ProductGivesTheLiteralBits) {
  const Case& k = GetParam();
  std::vector<double> expected(kDim);
  matVec(k.A.data(), k.x.data(), expected.data(), kDim);
  for (const Kernels& kernels : availableKernels()) {
    std::vector<double> panels(detail::kCopyDoubles);
    kernels.arrange(k.A.data(), k.b.data(), panels.data());
    for (bool backwards : {false, true}) {
      SCOPED_TRACE(std::string(kernels.name) + (backwards ? " backwards" : " forwards"));
      std::vector<double> out(detail::kPanelOutputs, 7.0);
      kernels.product(panels.data(), k.x.data(), out.data(), backwards);
      for (int j = 0; j < kDim; ++j) EXPECT_BITS(expected[j], out[j]) << "output " << j;
    }
  }
}

TEST_P(KernelCases, ObjectiveAndPairGiveTheLiteralBits) {
  const Case& k = GetParam();
  const double expected1 =
      objectiveAlongRay(k.A.data(), k.b.data(), k.c, k.x.data(), k.d.data(), k.t);
  const double expected2 =
      objectiveAlongRay(k.A.data(), k.b.data(), k.c, k.x.data(), k.d.data(), k.t2);
  for (const Kernels& kernels : availableKernels()) {
    std::vector<double> panels(detail::kCopyDoubles);
    kernels.arrange(k.A.data(), k.b.data(), panels.data());
    for (bool backwards : {false, true}) {
      SCOPED_TRACE(std::string(kernels.name) + (backwards ? " backwards" : " forwards"));
      EXPECT_BITS(expected1,
                  kernels.objective(panels.data(), k.c, k.x.data(), k.d.data(), k.t, backwards));
      double f1 = 7.0;
      double f2 = 7.0;
      kernels.objectivePair(panels.data(), k.c, k.x.data(), k.d.data(), k.t, k.t2, &f1, &f2,
                            backwards);
      EXPECT_BITS(expected1, f1);
      EXPECT_BITS(expected2, f2);
    }
  }
}

double doubleOfBits(std::uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Each vector path's copy of A holds element k of column 8p + l at
// (p*kDim + k)*8 + l, b[k] for column kDim and +0.0 for the columns after it,
// bit for bit: A and b hold their own indices, with NaN payloads and a -0.0
// among them, which only a copy that moves whole doubles keeps.
TEST(KernelPanels, EveryPathArrangesTheSameLayout) {
  std::vector<double> A(kDim * kDim);
  for (int i = 0; i < kDim * kDim; ++i) A[i] = static_cast<double>(i);
  A[1] = -0.0;
  A[2 * kDim + 5] = doubleOfBits(0x7ff8000000000123ULL);
  A[(kDim - 1) * kDim + kDim - 1] = doubleOfBits(0xfff0000000000456ULL);
  std::vector<double> b(kDim);
  for (int k = 0; k < kDim; ++k) b[k] = -1.0 - k;
  b[3] = -0.0;
  b[kDim - 1] = doubleOfBits(0x7ff0000000000789ULL);
  for (const Kernels& kernels : availableKernels()) {
    if (std::string(kernels.name) == "literal") continue;
    SCOPED_TRACE(kernels.name);
    std::vector<double> panels(detail::kPanelDoubles, 7.0);
    kernels.arrange(A.data(), b.data(), panels.data());
    for (int p = 0; p < detail::kPanels; ++p) {
      for (int k = 0; k < kDim; ++k) {
        for (int l = 0; l < detail::kPanelWidth; ++l) {
          const int j = p * detail::kPanelWidth + l;
          const double expected = j < kDim ? A[j * kDim + k] : j == kDim ? b[k] : 0.0;
          EXPECT_BITS(expected, panels[(p * kDim + k) * detail::kPanelWidth + l])
              << "column " << j << ", element " << k;
        }
      }
    }
  }
}

struct CaseTitle {
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name;
    for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
  }
};

INSTANTIATE_TEST_SUITE_P(Awkward, KernelCases, ::testing::ValuesIn(cases()), CaseTitle());

// The fixture does what it claims: in order, every output and x'b are exactly 0.
TEST(KernelFixtures, AbsorptionCaseSumsToZeroInOrder) {
  const Case k = absorptionCase();
  std::vector<double> out(kDim);
  matVec(k.A.data(), k.x.data(), out.data(), kDim);
  for (int j = 0; j < kDim; ++j) EXPECT_BITS(0.0, out[j]) << "output " << j;
  EXPECT_BITS(0.0, dot(k.x.data(), k.b.data(), kDim));
}

// Through the prepared problem, which alternates the direction of its sweeps:
// a long sequence of mixed calls on each path, each against the literal value.
TEST(PathProblem, MixedCallsGiveTheLiteralBits) {
  const test::TestProblem p = test::testProblems()[1];  // fit-high-condition
  std::vector<double> x(kDim), d(kDim);
  for (int k = 0; k < kDim; ++k) {
    x[k] = 0.001 * (k % 5);
    d[k] = p.b[k];
  }
  for (const detail::KernelTable* table : detail::availableTables()) {
    SCOPED_TRACE(table->name);
    detail::PathProblem prepared(*table, p.A.data(), p.b.data(), p.c);
    EXPECT_EQ(table, &prepared.table());
    for (int call = 0; call < 6; ++call) {
      const double t = 1e-4 * (call + 1);
      const double literal = objectiveAlongRay(p.A.data(), p.b.data(), p.c, x.data(), d.data(), t);
      EXPECT_BITS(literal, prepared.objective(x.data(), d.data(), t)) << "call " << call;
      double f1 = 0.0, f2 = 0.0;
      prepared.objectivePair(x.data(), d.data(), -t, t, &f1, &f2);
      EXPECT_BITS(objectiveAlongRay(p.A.data(), p.b.data(), p.c, x.data(), d.data(), -t), f1);
      EXPECT_BITS(literal, f2);
      std::vector<double> g(kDim), expected(kDim);
      prepared.product(x.data(), g.data());
      matVec(p.A.data(), x.data(), expected.data(), kDim);
      for (int j = 0; j < kDim; ++j) EXPECT_BITS(expected[j], g[j]) << "output " << j;
    }
  }
}

}  // namespace
}  // namespace marl
