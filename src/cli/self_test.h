// The self-test data file of marl (marl_selftest.bin, shared with the MATLAB
// self-test): problems with the bits the reference build gives for them,
// and the comparison of a solve with those bits.
//
// All little-endian: the 8 bytes "MARLST01", a uint64 P, then P records of a
// 32-byte zero-padded name, A (kDim*kDim doubles, column-major), b (kDim
// doubles), c, the expected x (kDim doubles) and objective, and the uint64
// passes, evaluations and stop reason (0 relative-change, 1 level, 2
// infinite).
#ifndef MARL_CLI_SELF_TEST_H
#define MARL_CLI_SELF_TEST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solver.h"

namespace marl::cli {

struct SelfTestProblem {
  std::string name;
  std::vector<double> A;  // kDim * kDim, column-major
  std::vector<double> b;  // kDim
  double c = 0.0;
  std::vector<double> x;  // kDim: the expected solution
  double objective = 0.0;
  std::uint64_t passes = 0;
  std::uint64_t evaluations = 0;
  std::uint64_t stop = 0;
};

constexpr char kSelfTestMagic[] = "MARLST01";
constexpr std::size_t kSelfTestHeaderBytes = 16;
constexpr std::size_t kSelfTestNameBytes = 32;
constexpr std::size_t kSelfTestRecordBytes =
    kSelfTestNameBytes + 8 * (kDim * kDim + kDim + 1 + kDim + 1) + 3 * 8;

// Reads the whole file. On a fault (wrong header, a size that does not fit
// the count, no problems, a stop reason out of range) returns false with
// "<name>: <fault>" in error.
bool readSelfTestData(std::string_view bytes, std::string_view name,
                      std::vector<SelfTestProblem>& problems, std::string& error);

// Equal bits, except that any NaN equals any NaN: a NaN's sign and payload
// differ between CPUs and carry no meaning.
bool sameBits(double a, double b);

// What differs between the expected result and a run that gave x (kDim
// doubles), the objective it returned and its report: "" when nothing does,
// else a description such as "x(3) is 0x3ff0000000000000, expected
// 0x3ff0000000000001 (2 of 69 elements differ); passes 20, expected 21".
std::string selfTestDifference(const SelfTestProblem& expected, const double* x, double objective,
                               const SolveReport& report);

}  // namespace marl::cli

#endif
