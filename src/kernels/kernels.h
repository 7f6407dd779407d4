// The kernels' face: the kernel paths of the solver, each one constant table
// of its kernels, and the problem prepared for one of them. The copy's layout
// (panels.h) and a row's QR kernels (qr_kernels.h) are the folder's own
// headers, which this one includes for the table's types.
//
// Every path gives the same bits and the same counts of passes and
// evaluations: the literal path is the loops of model.cpp, the others sum
// several outputs at once across SIMD lanes in the same order (see panels.h).
// A call chooses its table once, from one query of the CPU (or the path a
// caller forced for comparisons, see marl_set_kernel_path), and its model
// and normal equations go through that table.
#ifndef MARL_KERNELS_KERNELS_H
#define MARL_KERNELS_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "kernels/panels.h"
#include "kernels/qr_kernels.h"
#include "marl/solver.h"

namespace marl::detail {

// What the CPU and the OS let this process run, as bits.
enum CpuFeature : unsigned {
  kCpuSse2 = 1u << 0,     // x86 builds whose doubles use SSE2
  kCpuAvx2 = 1u << 1,     // AVX2, with the YMM state saved by the OS
  kCpuAvx512f = 1u << 2,  // AVX512F, with the opmask and ZMM state saved by the OS
  kCpuNeon = 1u << 3,     // AArch64's Advanced SIMD, part of every AArch64 CPU
};

// The features of this CPU: on x86 two cpuid instructions (leaves 1 and 7)
// and one xgetbv, on other targets none.
unsigned cpuFeatures();

// The normal equations of one call, A = M'M, b = M'y and c = y'y for every
// column y of Y, and the share of them that one thread forms
// (normal_equations.h). M is rows x kDim and Y rows x count, column-major;
// B holds count columns of kDim values and C count values. A null A forms b
// and c alone.
struct NormalJob {
  const double* M;
  std::size_t rows;
  const double* Y;
  std::size_t count;
  double* A;
  double* B;
  double* C;
};
// The pieces of A that the shares of its sums are made of: the columns of A
// in steps of kNormalColumnStep (k0 .. k1-1), and each step's rows j >= k0 in
// runs of kNormalPieceRows (j0 .. j1-1, the last run shorter). A piece holds
// A(j, k) for its k and j with j >= k, each sum whole; the vector kernels'
// groups of columns never cross from one piece into another.
constexpr int kNormalColumnStep = 6;
constexpr int kNormalPieceRows = 12;
struct NormalPiece {
  int k0;
  int k1;
  int j0;
  int j1;
  // The first j that column k of the piece sums (A is symmetric, so only
  // j >= k): the piece's first j, or k where the diagonal lies below it.
  // The piece holds column k's sums j = firstJ(k) .. j1-1, none if that is
  // empty.
  constexpr int firstJ(int k) const { return j0 > k ? j0 : k; }
};
constexpr int kNormalSteps = (kDim + kNormalColumnStep - 1) / kNormalColumnStep;
// Pieces of the steps before step s.
constexpr int normalPiecesBefore(int s) {
  int pieces = 0;
  for (int t = 0; t < s; ++t) {
    pieces += (kDim - t * kNormalColumnStep + kNormalPieceRows - 1) / kNormalPieceRows;
  }
  return pieces;
}
constexpr int kNormalPieces = normalPiecesBefore(kNormalSteps);
// Every piece, in the order of the steps and then of j: a constant table,
// laid out by the compiler.
struct NormalPieces {
  NormalPiece piece[kNormalPieces];
};
constexpr NormalPieces normalPieces() {
  NormalPieces all{};
  int p = 0;
  for (int k0 = 0; k0 < kDim; k0 += kNormalColumnStep) {
    const int k1 = k0 + kNormalColumnStep < kDim ? k0 + kNormalColumnStep : kDim;
    for (int j0 = k0; j0 < kDim; j0 += kNormalPieceRows) {
      const int j1 = j0 + kNormalPieceRows < kDim ? j0 + kNormalPieceRows : kDim;
      all.piece[p++] = {k0, k1, j0, j1};
    }
  }
  return all;
}
inline constexpr NormalPieces kNormalPieceTable = normalPieces();
// Piece p, 0 <= p < kNormalPieces.
inline NormalPiece normalPiece(int p) { return kNormalPieceTable.piece[p]; }

// The share of the normal equations one thread forms: A's pieces a0 .. a1-1
// (every A(j, k) of them, and its mirror), and b and c of Y's columns
// n0 .. n1-1.
//
// pace, when not null, is called as pace(paceWith, done) by the vector
// kernels before each kNormalPaceRows rows of M that the share reads, done
// the rows it has read so far (counted over all its passes over M): it may
// wait there for the shares of other threads to catch up (normal_equations.cpp),
// and changes no value.
struct NormalShare {
  int a0;
  int a1;
  std::size_t n0;
  std::size_t n1;
  void (*pace)(void* with, std::size_t done) = nullptr;
  void* paceWith = nullptr;
};
constexpr std::size_t kNormalPaceRows = 256;

// One kernel path: a constant table of the functions that path runs (the
// model's, the normal equations' and the QR fit's), defined in the path's
// own file (kernels_literal.cpp, kernels_sse2.cpp, kernels_avx2.cpp,
// kernels_avx512.cpp, kernels_neon.cpp) beside the functions, which are
// local to that file (the avx512 row takes the avx2 row's QR kernels, see
// qr_kernels.h). Constant-initialised (no constructor runs at load time),
// shared by every thread, never written. Every entry of every table is a
// function: the literal path's copy of A and b is A itself followed by b,
// read by the loops of model.cpp, and its QR kernels are scalar loops.
struct KernelTable {
  const char* name;  // one of kPathNames
  unsigned needs;    // the CpuFeature bits it runs on
  // The copy of A and b that the model's kernels read (for the vector paths
  // the panels of panels.h), kCopyDoubles doubles, in two parts:
  // arrangeShared writes the first sharedDoubles of them, which depend on A
  // alone, so that a batch on one A arranges them once (ArrangedCopy);
  // arrangeRest writes the others, b among them.
  int sharedDoubles;
  void (*arrangeShared)(const double* A, double* copy);
  void (*arrangeRest)(const double* A, const double* b, double* copy);
  // The model's kernels over that copy: out[j] for j < kDim is element j of
  // matVec(A, v, out, kDim) (out holds kPanelOutputs doubles); objective is
  // objectiveAlongRay(A, b, c, x, d, t); objectivePair the objective at t1
  // and at t2. backwards reverses the order of a sweep over the copy, which
  // changes no bit (see panels.h).
  void (*product)(const double* copy, const double* v, double* out, bool backwards);
  double (*objective)(const double* copy, double c, const double* x, const double* d, double t,
                      bool backwards);
  void (*objectivePair)(const double* copy, double c, const double* x, const double* d, double t1,
                        double t2, double* f1, double* f2, bool backwards);
  // Whether successive sweeps over the copy change direction (panels.h).
  bool alternateSweeps;
  // The normal equations: one share of them, every sum over the rows in
  // order from +0.0 (normal_equations.h).
  void (*formNormal)(const NormalJob& job, const NormalShare& share);
  // The QR fit's solves: Q'c, back substitution and the refinement's
  // residual over a group of kQrGroup columns of Y (qr_kernels.h).
  QrKernels qr;

  bool runsOn(unsigned features) const { return (needs & features) == needs; }
  // The whole copy: arrangeShared, then arrangeRest.
  void arrange(const double* A, const double* b, double* copy) const {
    arrangeShared(A, copy);
    arrangeRest(A, b, copy);
  }
};

// Every path marl has on any target, whether or not this build has it, in
// the order of the tables (slowest first): the one list of names, which
// --version, the command line's help, the C API and the tests all read. A
// table's name is one of these (a test checks it).
constexpr const char* kPathNames[] = {"literal", "sse2", "avx2", "avx512", "neon"};
constexpr int kPathCount = sizeof kPathNames / sizeof kPathNames[0];

// Doubles in the copy of a prepared problem: the panels of the vector paths,
// which have room for the literal path's A and b as well.
constexpr int kCopyDoubles = kPanelDoubles;
static_assert(kCopyDoubles >= kDim * kDim + kDim, "room for A and b in the copy");

// The tables of the paths this build has, each defined in its own file.
#if MARL_X86_KERNELS
extern const KernelTable kSse2Table;
extern const KernelTable kAvx2Table;
#endif
#if MARL_AVX512_KERNELS
extern const KernelTable kAvx512Table;
#endif
#if MARL_NEON_KERNELS
extern const KernelTable kNeonTable;
#endif

// The literal path, which every build and CPU runs.
extern const KernelTable kLiteralTable;

// The tables this build has, literal first, fastest last: the last that the
// CPU runs is the one a call takes.
struct KernelTables {
  static constexpr int kMax = kPathCount;
  const KernelTable* table[kMax];
  int count;
  const KernelTable* const* begin() const { return table; }
  const KernelTable* const* end() const { return table + count; }
};
// The tables of this build that run on a CPU with these features.
KernelTables tablesFor(unsigned features);
// The tables this CPU runs (one query of it).
KernelTables availableTables();
// The fastest table that runs with these features.
const KernelTable& fastestTableFor(unsigned features);

// Whether a name is one of kPathNames ("neon" on an x86 build too), and the
// table of that name if this build has it and the CPU runs it (null
// otherwise).
bool knownPathName(const char* name);
const KernelTable* tableNamed(const char* name, unsigned features);
// Every table of this build, whatever the CPU runs.
KernelTables builtTables();

// The table a call takes: the forced one if a caller forced one, otherwise
// the fastest this CPU runs. Called once per call of a public entry.
const KernelTable& selectedTable();
// Forces `table` for every later call on every thread; null goes back to
// choosing by the CPU. The choice is an atomic pointer, so that worker
// threads that read it while another thread sets it see one table or the
// other, never a torn value. The caller has checked that the CPU runs it.
void forceTable(const KernelTable* table);

// A copy of A arranged for the vector paths, made once and then lent to the
// PathProblems of many problems that share A (a batch on one matrix). The
// last panel carries b (see panels.h), so a borrowing problem writes that
// panel itself and reads the others as they are; the copy therefore serves
// one problem at a time, and each thread of a batch holds its own.
class ArrangedCopy {
 public:
  ArrangedCopy();
  ArrangedCopy(const ArrangedCopy&) = delete;
  ArrangedCopy& operator=(const ArrangedCopy&) = delete;
  // Lays out the part of the copy that depends on A alone (the table's
  // arrangeShared).
  void arrange(const KernelTable& table, const double* A);
  // That part of another copy, moved without a change to any bit.
  void copyFrom(const ArrangedCopy& other);

 private:
  friend class PathProblem;
  int sharedDoubles_ = 0;
  double* copy_;
  double storage_[kCopyDoubles + kPanelWidth];
};

// A problem (A, b, c) made ready for one table: the object holds the table's
// copy of A and b (kCopyDoubles doubles), so it belongs on the stack of the
// one call that uses it. The table must be one that runs here (from selectedTable(),
// availableTables(), tableNamed() or kLiteralTable), so that no instruction
// the CPU lacks is ever run.
class PathProblem {
 public:
  PathProblem(const KernelTable& table, const double* A, const double* b, double c);
  // Borrows `copy`, whose shared part holds A as copy.arrange(table, A) left
  // it, and writes only the rest (the table's arrangeRest).
  PathProblem(const KernelTable& table, const double* A, const double* b, double c,
              ArrangedCopy& copy);
  PathProblem(const PathProblem&) = delete;
  PathProblem& operator=(const PathProblem&) = delete;

  const KernelTable& table() const { return table_; }
  // out = A'v, as matVec(A, v, out, kDim).
  void product(const double* v, double* out);
  // objectiveAlongRay(A, b, c, x, d, t).
  double objective(const double* x, const double* d, double t);
  // objective(x, d, t1) and objective(x, d, t2).
  void objectivePair(const double* x, const double* d, double t1, double t2, double* f1,
                     double* f2);

 private:
  // The direction of this sweep, and the next one's.
  bool nextSweepBackwards();

  const KernelTable& table_;
  double c_;
  // Flips with every sweep over the copy where the table alternates; the
  // direction changes no result.
  bool backwards_ = false;
  // The copy starts at the first 64-byte boundary in storage_, so that no
  // panel row straddles two cache lines; firstCacheLine (panels.h) finds it
  // and says why it is not declared with alignas.
  double* copy_;
  double storage_[kCopyDoubles + kPanelWidth];
};

// solveQuadraticLimited on a problem already prepared, for the batch; c is
// the problem's value, for the report's exit flag.
double solveReportOn(PathProblem& problem, const double* b, double c, double* x,
                     SolveReport* report, PassCallback onPass, void* user, std::uint64_t maxPasses);

// lineMinimize and solveQuadraticReport through one table, for the tests,
// the benchmarks and the literal build of marl-solve.
double lineMinimizeOn(const KernelTable& table, const double* A, const double* b, double c,
                      double* x, const double* d);
double solveQuadraticReportOn(const KernelTable& table, const double* A, const double* b, double c,
                              double* x, SolveReport* report, PassCallback onPass, void* user,
                              std::uint64_t maxPasses = 0);

// Evaluates through a PathProblem and counts, for the line search and the
// driver (see core/core.h).
struct PathEvaluator {
  PathProblem& problem;
  std::uint64_t evaluations = 0;

  explicit PathEvaluator(PathProblem& p) : problem(p) {}

  void gradientProduct(const double* x, double* g) { problem.product(x, g); }

  double at(const double* x, const double* d, double t) {
    ++evaluations;
    return problem.objective(x, d, t);
  }

  void pair(const double* x, const double* d, double t1, double t2, double& f1, double& f2) {
    evaluations += 2;
    problem.objectivePair(x, d, t1, t2, &f1, &f2);
  }
};

}  // namespace marl::detail

#endif
