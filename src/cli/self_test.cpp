#include "self_test.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "read_numbers.h"

namespace marl::cli {
namespace {

std::uint64_t loadUint64(const char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint64_t bitsOf(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

std::string hex(double v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, bitsOf(v));
  return text;
}

// Reads n doubles at `at` and moves it past them.
void loadDoubles(const char*& at, double* out, int n) {
  for (int i = 0; i < n; ++i, at += 8) out[i] = loadLittleEndian(at);
}

}  // namespace

bool readSelfTestData(std::string_view bytes, std::string_view name,
                      std::vector<SelfTestProblem>& problems, std::string& error) {
  const std::string shown = printable(name, 200);
  problems.clear();
  const std::size_t magicBytes = sizeof kSelfTestMagic - 1;
  if (bytes.size() < kSelfTestHeaderBytes ||
      bytes.substr(0, magicBytes) != std::string_view(kSelfTestMagic, magicBytes)) {
    error = shown + ": not a marl self-test data file (it does not start with " + kSelfTestMagic +
            " and a count)";
    return false;
  }
  const std::uint64_t count = loadUint64(bytes.data() + magicBytes);
  if (count == 0) {
    error = shown + ": holds no problems";
    return false;
  }
  const std::size_t records = bytes.size() - kSelfTestHeaderBytes;
  // Compared by division, so that no count, however large, overflows.
  if (records % kSelfTestRecordBytes != 0 || records / kSelfTestRecordBytes != count) {
    error = shown + ": " + std::to_string(bytes.size()) + " bytes, which is not the header and " +
            std::to_string(count) + " problems of " + std::to_string(kSelfTestRecordBytes) +
            " bytes each (a cut or wrong file?)";
    return false;
  }
  problems.resize(static_cast<std::size_t>(count));
  const char* at = bytes.data() + kSelfTestHeaderBytes;
  for (std::size_t p = 0; p < problems.size(); ++p) {
    SelfTestProblem& problem = problems[p];
    const std::string_view raw(at, kSelfTestNameBytes);
    problem.name = printable(raw.substr(0, raw.find('\0')), kSelfTestNameBytes);
    at += kSelfTestNameBytes;
    problem.A.resize(kDim * kDim);
    problem.b.resize(kDim);
    problem.x.resize(kDim);
    loadDoubles(at, problem.A.data(), kDim * kDim);
    loadDoubles(at, problem.b.data(), kDim);
    loadDoubles(at, &problem.c, 1);
    loadDoubles(at, problem.x.data(), kDim);
    loadDoubles(at, &problem.objective, 1);
    problem.passes = loadUint64(at);
    problem.evaluations = loadUint64(at + 8);
    problem.stop = loadUint64(at + 16);
    at += 24;
    if (problem.stop > MARL_STOP_INFINITE) {
      error = shown + ": problem " + std::to_string(p + 1) + " (" + problem.name +
              ") has stop reason " + std::to_string(problem.stop) + ", not 0, 1 or 2";
      problems.clear();
      return false;
    }
  }
  return true;
}

bool sameBits(double a, double b) {
  if (a != a || b != b) return a != a && b != b;
  return bitsOf(a) == bitsOf(b);
}

std::string selfTestDifference(const SelfTestProblem& expected, const double* x, double objective,
                               const SolveReport& report) {
  std::string out;
  const auto add = [&out](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
  int differing = 0;
  int first = -1;
  for (int k = 0; k < kDim; ++k) {
    if (!sameBits(x[k], expected.x[k])) {
      if (first < 0) first = k;
      ++differing;
    }
  }
  if (differing > 0) {
    add("x(" + std::to_string(first + 1) + ") is " + hex(x[first]) + ", expected " +
        hex(expected.x[first]) + " (" + std::to_string(differing) + " of " + std::to_string(kDim) +
        " elements differ)");
  }
  if (!sameBits(objective, expected.objective)) {
    add("objective " + hex(objective) + ", expected " + hex(expected.objective));
  }
  if (report.passes != expected.passes) {
    add("passes " + std::to_string(report.passes) + ", expected " +
        std::to_string(expected.passes));
  }
  if (report.evaluations != expected.evaluations) {
    add("evaluations " + std::to_string(report.evaluations) + ", expected " +
        std::to_string(expected.evaluations));
  }
  if (static_cast<std::uint64_t>(report.stop) != expected.stop) {
    add(std::string("stopped ") + stopReasonName(static_cast<StopReason>(report.stop)) +
        ", expected " + stopReasonName(static_cast<StopReason>(expected.stop)));
  }
  return out;
}

}  // namespace marl::cli
