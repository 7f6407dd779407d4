// Many problems at once, each solved exactly as it would be alone.
#include <cstdint>

#include "solver.h"

namespace marl {
namespace {

constexpr std::size_t kMatrixSize = static_cast<std::size_t>(kDim) * kDim;

// True when [p, p + n) and [q, q + m) share a byte. Compared as integers:
// pointers into different arrays have no order in C++.
bool overlaps(const void* p, std::size_t n, const void* q, std::size_t m) {
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(q);
  return a < b + m && b < a + n;
}

}  // namespace

Status solveQuadraticBatch(std::size_t count, const double* A, const double* b, const double* c,
                           unsigned flags, double* x, SolveReport* reports, unsigned /*threads*/) {
  if ((flags & ~(kSharedA | kSharedC)) != 0) return Status::kBadFlags;
  if (count == 0) return Status::kEmpty;
  if (A == nullptr || b == nullptr || c == nullptr || x == nullptr) return Status::kNull;
  const std::size_t aBytes = ((flags & kSharedA) ? 1 : count) * kMatrixSize * sizeof(double);
  const std::size_t vBytes = count * kDim * sizeof(double);
  const std::size_t cBytes = ((flags & kSharedC) ? 1 : count) * sizeof(double);
  if (overlaps(x, vBytes, A, aBytes) || overlaps(x, vBytes, b, vBytes) ||
      overlaps(x, vBytes, c, cBytes)) {
    return Status::kOverlap;
  }
  if (reports != nullptr) {
    const std::size_t rBytes = count * sizeof(SolveReport);
    if (overlaps(reports, rBytes, A, aBytes) || overlaps(reports, rBytes, b, vBytes) ||
        overlaps(reports, rBytes, c, cBytes) || overlaps(reports, rBytes, x, vBytes)) {
      return Status::kOverlap;
    }
  }
  for (std::size_t n = 0; n < count; ++n) {
    const double* An = (flags & kSharedA) ? A : A + n * kMatrixSize;
    const double cn = (flags & kSharedC) ? c[0] : c[n];
    SolveReport* report = reports != nullptr ? reports + n : nullptr;
    solveQuadraticReport(An, b + n * kDim, cn, x + n * kDim, report, nullptr, nullptr);
  }
  return Status::kOk;
}

const char* statusName(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kEmpty:
      return "empty";
    case Status::kNull:
      return "null";
    case Status::kOverlap:
      return "overlap";
    case Status::kBadFlags:
      return "flags";
  }
  return "unknown";
}

}  // namespace marl
