// The literal path: the loops of model.cpp, of the normal equations and of
// the QR fit's solves as they are written, the reference for every other
// path. Every build and CPU runs it. Its copy of a problem is A (kDim*kDim
// doubles, column-major) followed by b.
#include <cstddef>
#include <cstring>

#include "kernels/kernels.h"
#include "marl/solver.h"

namespace marl::detail {
namespace {

constexpr int kCopyB = kDim * kDim;  // where b starts in the copy

void arrangeShared(const double* A, double* copy) {
  std::memcpy(copy, A, sizeof(double) * kDim * kDim);
}

void arrangeRest(const double* /*A*/, const double* b, double* copy) {
  std::memcpy(copy + kCopyB, b, sizeof(double) * kDim);
}

void product(const double* copy, const double* v, double* out, bool /*backwards*/) {
  matVec(copy, v, out, kDim);
}

double objective(const double* copy, double c, const double* x, const double* d, double t,
                 bool /*backwards*/) {
  return objectiveAlongRay(copy, copy + kCopyB, c, x, d, t);
}

void objectivePair(const double* copy, double c, const double* x, const double* d, double t1,
                   double t2, double* f1, double* f2, bool /*backwards*/) {
  *f1 = objectiveAlongRay(copy, copy + kCopyB, c, x, d, t1);
  *f2 = objectiveAlongRay(copy, copy + kCopyB, c, x, d, t2);
}

// Every sum runs over the rows in order from +0.0, one product rounded and
// then added; products commute, so A(j, k) and A(k, j) are the same bits and
// only j >= k is summed.
void formNormal(const NormalJob& job, const NormalShare& share) {
  const std::size_t rows = job.rows;
  for (int p = share.a0; job.A != nullptr && p < share.a1; ++p) {
    const NormalPiece piece = normalPiece(p);
    for (int k = piece.k0; k < piece.k1; ++k) {
      const double* mk = job.M + k * rows;
      for (int j = piece.firstJ(k); j < piece.j1; ++j) {
        const double* mj = job.M + j * rows;
        double sum = 0.0;
        for (std::size_t i = 0; i < rows; ++i) sum = sum + mj[i] * mk[i];
        job.A[k * kDim + j] = sum;
        job.A[j * kDim + k] = sum;
      }
    }
  }
  for (std::size_t n = share.n0; n < share.n1; ++n) {
    const double* y = job.Y + n * rows;
    for (int j = 0; j < kDim; ++j) {
      const double* mj = job.M + j * rows;
      double sum = 0.0;
      for (std::size_t i = 0; i < rows; ++i) sum = sum + mj[i] * y[i];
      job.B[n * kDim + j] = sum;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < rows; ++i) sum = sum + y[i] * y[i];
    job.C[n] = sum;
  }
}

// The QR kernels, one scalar sum per column of the group (qr_kernels.h), in
// the order docs/bits.md writes out. Element q of row i of a group is
// c[i * kQrGroup + q].
constexpr std::size_t kG = kQrGroup;

// Q'c on the `columns` columns of c, row i at c + i * columns.
void applyReflectors(const QrFactorView& f, double* c, int first, int last, std::size_t columns) {
  const std::size_t rows = f.rows;
  for (int j = first; j < last; ++j) {
    if (f.pivotRow[j] < 0) continue;
    const std::size_t p = static_cast<std::size_t>(f.pivotRow[j]);
    const double* v = f.F + static_cast<std::size_t>(j) * rows;
    double t[kQrPair];
    for (std::size_t q = 0; q < columns; ++q) t[q] = 0.0;
    for (std::size_t i = p; i < rows; ++i) {
      for (std::size_t q = 0; q < columns; ++q) t[q] = t[q] + v[i] * c[i * columns + q];
    }
    double u[kQrPair];
    for (std::size_t q = 0; q < columns; ++q) u[q] = f.tau[j] * t[q];
    for (std::size_t i = p; i < rows; ++i) {
      for (std::size_t q = 0; q < columns; ++q) {
        c[i * columns + q] = c[i * columns + q] - u[q] * v[i];
      }
    }
  }
}

void qrApplyQTranspose(const QrFactorView& f, double* c, int first, int last) {
  applyReflectors(f, c, first, last, kG);
}

void qrApplyQTransposePair(const QrFactorView& f, double* c, int first, int last) {
  applyReflectors(f, c, first, last, kQrPair);
}

void qrBackSubstitute(const QrFactorView& f, const double* c, double* x) {
  for (int j = kDim - 1; j >= 0; --j) {
    double* xj = x + static_cast<std::size_t>(j) * kG;
    if (f.pivotRow[j] < 0) {
      for (std::size_t q = 0; q < kG; ++q) xj[q] = 0.0;
      continue;
    }
    const std::size_t p = static_cast<std::size_t>(f.pivotRow[j]);
    for (std::size_t q = 0; q < kG; ++q) {
      double s = 0.0;
      for (int k = j + 1; k < kDim; ++k) {
        if (f.pivotRow[k] < 0) continue;
        s = s +
            f.F[static_cast<std::size_t>(k) * f.rows + p] * x[static_cast<std::size_t>(k) * kG + q];
      }
      xj[q] = (c[p * kG + q] - s) / f.diag[j];
    }
  }
}

// Each row's sum s(i) starts at +0.0 in r and takes its terms in increasing
// j; the sweep goes column by column so that it reads M in its order.
void qrResidual(const QrFactorView& f, const double* M, const double* const* y,
                const double* yScale, const double* x, double* r, std::size_t stride) {
  const std::size_t rows = f.rows;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t q = 0; q < kG; ++q) r[i * stride + q] = 0.0;
  }
  for (int j = 0; j < kDim; ++j) {
    if (f.pivotRow[j] < 0) continue;
    const double* column = M + static_cast<std::size_t>(j) * rows;
    const double* xj = x + static_cast<std::size_t>(j) * kG;
    for (std::size_t i = 0; i < rows; ++i) {
      const double m = column[i] * f.scale[j];
      for (std::size_t q = 0; q < kG; ++q) r[i * stride + q] = r[i * stride + q] + m * xj[q];
    }
  }
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t q = 0; q < kG; ++q) {
      r[i * stride + q] = y[q][i] * yScale[q] - r[i * stride + q];
    }
  }
}

// A pair: each group as qrResidual takes it, in place in the pair.
void qrResidualPair(const QrFactorView& f, const double* M, const double* const* y,
                    const double* yScale, const double* const* x, double* r) {
  qrResidual(f, M, y, yScale, x[0], r, kQrPair);
  qrResidual(f, M, y + kG, yScale + kG, x[1], r + kG, kQrPair);
}

}  // namespace

constexpr KernelTable kLiteralTable = {
    "literal",
    0,
    kCopyB,
    arrangeShared,
    arrangeRest,
    product,
    objective,
    objectivePair,
    false,
    formNormal,
    {qrApplyQTranspose, qrApplyQTransposePair, qrBackSubstitute, qrResidual, qrResidualPair},
};

}  // namespace marl::detail
