// The normal equations on every kernel path and with any number of threads:
// A = M'M, b = M'y and c = y'y bit for bit as the literal path forms them on
// one thread, for shapes that meet every edge of the kernels (rows past a
// whole chunk of 32, columns of Y past a whole group of 64 and past a whole
// tile, one row, one column) and for splits of the outputs among threads,
// paced or not.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bits.h"
#include "fits/fits.h"
#include "kernels/kernels.h"
#include "marl/solver.h"
#include "problems.h"

namespace marl {
namespace {

constexpr double kTwo53 = 9007199254740992.0;  // 2^53: adding 1 to it rounds back to it

struct Formed {
  std::vector<double> A = std::vector<double>(kDim * kDim, 7.0);
  std::vector<double> b;
  std::vector<double> c;
};

struct Data {
  std::size_t rows;
  std::size_t count;
  std::vector<double> M;
  std::vector<double> Y;
};

// Random data, but every even column j of M is zero apart from the run
// 2^53, 1, 1, 1, -2^53 from a row that moves with j, and Y's first column is
// all ones. In order each 1 is absorbed, so b(j) of that column is exactly 0
// for every even j, and any other order or split of the sum keeps some of
// the ones.
Data data(std::size_t rows, std::size_t count, unsigned long long seed) {
  Data d{rows, count, std::vector<double>(rows * kDim), std::vector<double>(rows * count)};
  test::Uniform u(seed);
  for (double& v : d.M) v = u.next();
  for (double& v : d.Y) v = u.next();
  if (rows >= 5) {
    for (int j = 0; j < kDim; j += 2) {
      double* column = d.M.data() + j * rows;
      for (std::size_t i = 0; i < rows; ++i) column[i] = 0.0;
      const std::size_t start = (static_cast<std::size_t>(j) * 7) % (rows - 4);
      column[start] = kTwo53;
      column[start + 1] = column[start + 2] = column[start + 3] = 1.0;
      column[start + 4] = -kTwo53;
    }
  }
  for (std::size_t i = 0; i < rows; ++i) d.Y[i] = 1.0;
  return d;
}

// leadRows 0: the shares of the threads run unpaced; otherwise none runs
// more than leadRows rows ahead of the slowest.
Formed formOn(const detail::KernelTable& table, const Data& d, unsigned threads,
              std::size_t leadRows = 0) {
  Formed f;
  f.b.assign(d.count * kDim, 7.0);
  f.c.assign(d.count, 7.0);
  // One product per thread at the least: even the smallest shapes split
  // among `threads` shares.
  detail::formNormalEquations(
      table, {d.M.data(), d.rows, d.Y.data(), d.count, f.A.data(), f.b.data(), f.c.data()}, threads,
      1.0, leadRows);
  return f;
}

void expectSame(const Formed& expected, const Formed& actual) {
  for (int i = 0; i < kDim * kDim; ++i) EXPECT_BITS(expected.A[i], actual.A[i]) << "A[" << i << "]";
  for (std::size_t i = 0; i < expected.b.size(); ++i) {
    EXPECT_BITS(expected.b[i], actual.b[i]) << "b[" << i << "]";
  }
  for (std::size_t n = 0; n < expected.c.size(); ++n) {
    EXPECT_BITS(expected.c[n], actual.c[n]) << "c[" << n << "]";
  }
}

TEST(NormalPaths, EveryPathAndThreadCountFormsTheLiteralBits) {
  struct Shape {
    std::size_t rows;
    std::size_t count;
  };
  // clang-format off
  const Shape shapes[] = {
    {1, 1},        // one row: no absorption run, every sum one product
    {31, 2},       // less than one chunk of rows
    {33, 3},       // one chunk and one row
    {300, 63},     // one group of Y's columns, less one
    {317, 65},     // a group and one column: a second pass over M
    {1000, 134},   // groups of 64, 64 and 6, threads splitting Y's columns
    {4099, 5},     // enough rows for many threads on A's pieces
    {5000, 45},    // many blocks of paced rows, the last one ragged
  };
  // clang-format on
  for (const Shape& shape : shapes) {
    const Data d = data(shape.rows, shape.count, 100 + shape.rows);
    const Formed literal = formOn(detail::kLiteralTable, d, 1);
    for (const detail::KernelTable* table : detail::availableTables()) {
      for (unsigned threads : {1u, 3u, 15u}) {
        // Unpaced, and paced so tightly that the threads wait for each other
        // at every block of rows (and shares of two passes over M, at three
        // threads, are paced over both).
        for (std::size_t lead : {std::size_t{0}, std::size_t{64}}) {
          SCOPED_TRACE(std::string(table->name) + ", " + std::to_string(shape.rows) + " x " +
                       std::to_string(shape.count) + ", " + std::to_string(threads) +
                       " threads, lead " + std::to_string(lead));
          expectSame(literal, formOn(*table, d, threads, lead));
        }
      }
    }
    if (shape.rows >= 5) {
      for (int j = 0; j < kDim; j += 2) EXPECT_BITS(0.0, literal.b[j]) << "b(" << j << ") in order";
    }
  }
}

// The one-column forms that the fits fall back on, and A alone.
TEST(NormalPaths, MatrixAloneAndOneColumnAloneGiveTheSameBits) {
  const Data d = data(333, 3, 7);
  for (const detail::KernelTable* table : detail::availableTables()) {
    SCOPED_TRACE(table->name);
    const Formed all = formOn(*table, d, 4);
    std::vector<double> A(kDim * kDim);
    detail::formMatrixOn(*table, d.M.data(), d.rows, A.data());
    for (int i = 0; i < kDim * kDim; ++i) EXPECT_BITS(all.A[i], A[i]) << "A[" << i << "]";
    for (std::size_t n = 0; n < d.count; ++n) {
      std::vector<double> b(kDim);
      double c = 0.0;
      detail::formRightHandSideOn(*table, d.M.data(), d.rows, d.Y.data() + n * d.rows, b.data(),
                                  &c);
      for (int j = 0; j < kDim; ++j) EXPECT_BITS(all.b[n * kDim + j], b[j]);
      EXPECT_BITS(all.c[n], c);
    }
  }
}

}  // namespace
}  // namespace marl
