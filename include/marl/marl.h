/*
 * C interface of the marl quadratic minimizer, for C programs and for any
 * language with a C foreign-function interface.
 *
 * Minimizes f(x) = 0.5 * (x'Ax + c) - b'x over MARL_DIM unknowns. A holds
 * MARL_DIM * MARL_DIM doubles in column-major order, b and x MARL_DIM doubles
 * each. The results are bit-identical on every supported platform.
 */
#ifndef MARL_H
#define MARL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MARL_DIM 69

/* Why a run ended. */
#define MARL_STOP_RELATIVE_CHANGE 0 /* objective changed by less than 1e-6 of itself */
#define MARL_STOP_LEVEL 1           /* objective at most 1e-6, or NaN */
#define MARL_STOP_INFINITE 2        /* objective +Inf: the run cannot improve */
#define MARL_STOP_ITERATION_LIMIT 3 /* the run made the most passes it was allowed */
#define MARL_STOP_QR 4              /* a QR fit, M of full column rank MARL_DIM */
#define MARL_STOP_RANK_DEFICIENT 5  /* a QR fit, M of rank < MARL_DIM: the basic solution */

/* Whether x is a solution, as MATLAB's solvers give their exit flags:
 * positive when it is, 0 at the pass limit, negative when it is not. */
#define MARL_EXIT_RELATIVE_CHANGE 1 /* a pass changed the objective by < 1e-6 of itself */
#define MARL_EXIT_EXACT_FIT 2       /* level stop, 0 <= f <= 1e-6 * f(0) with f(0) = c/2 */
#define MARL_EXIT_ITERATION_LIMIT 0 /* the pass limit; x is the last pass's point */
#define MARL_EXIT_RANK_DEFICIENT 3  /* a QR fit of rank < MARL_DIM: x is the basic solution, */
                                    /* one least-squares minimizer of many; x(j) = 0 for */
                                    /* each column dependent on the ones before it */
#define MARL_EXIT_LEVEL_EARLY (-1)  /* level stop with f < 0 or not small against f(0) */
#define MARL_EXIT_NAN (-2)          /* the objective is NaN */
#define MARL_EXIT_INFINITE (-3)     /* the objective is +Inf */

/* 32 bytes on the 64-bit platforms the library supports: exit_flag fills
 * what would be padding after stop. */
typedef struct marl_report {
  uint64_t passes;      /* conjugate-gradient passes, one line minimization each (QR: 0) */
  uint64_t evaluations; /* objective evaluations over the whole run (QR: 0) */
  double objective;     /* objective at the returned x; the function's result */
  int stop;             /* one of MARL_STOP_* */
  int exit_flag;        /* one of MARL_EXIT_*, from stop, objective and c */
} marl_report;

/* Called after every pass with its number (1, 2, ...) and objective value. */
typedef void (*marl_pass_callback)(void* user, uint64_t pass, double objective);

/* Sets x to zero, minimizes, leaves the solution in x and returns the
 * objective there. A and b are only read; x must not overlap either of them
 * (the faster paths read copies of A and b taken when the call starts). */
double marl_solve_quadratic(const double* A, const double* b, double c, double* x);

/* The same run, also filling *report (if not null) and calling on_pass (if
 * not null) once per pass. */
double marl_solve_quadratic_report(const double* A, const double* b, double c, double* x,
                                   marl_report* report, marl_pass_callback on_pass, void* user);

/* marl_solve_quadratic_report that ends after at most max_passes passes
 * (0: no limit), with MARL_STOP_ITERATION_LIMIT and x as the last pass left
 * it. A run that ends before the limit is bit for bit the run without one. */
double marl_solve_quadratic_limited(const double* A, const double* b, double c, double* x,
                                    marl_report* report, marl_pass_callback on_pass, void* user,
                                    uint64_t max_passes);

/* Text of a stop reason: "relative-change", "level", "infinite",
 * "iteration-limit", "qr" or "rank-deficient". */
const char* marl_stop_reason_name(int stop);

/* The MARL_EXIT_* flag of a run that stopped for `stop` with the objective
 * `objective`, on a problem with the value c (the report's exit_flag); a
 * `stop` that is no MARL_STOP_* value gives MARL_EXIT_NAN. */
int marl_exit_flag(int stop, double objective, double c);

/* Results of the batch, fit and normal-equation entries. */
#define MARL_OK 0
#define MARL_ERROR_EMPTY 1              /* no problem: count is 0 (or, for a fit, rows is 0) */
#define MARL_ERROR_NULL 2               /* an array the call needs is a null pointer */
#define MARL_ERROR_OVERLAP 3            /* an output array overlaps an input or another output */
#define MARL_ERROR_FLAGS 4              /* flags holds a bit that is not a MARL_BATCH_* flag */
#define MARL_ERROR_KERNEL_UNKNOWN 5     /* marl_set_kernel_path: no kernel path of that name */
#define MARL_ERROR_KERNEL_UNAVAILABLE 6 /* marl_set_kernel_path: not one this build and CPU run */
#define MARL_ERROR_OPTIONS 7            /* a marl_options whose size or fields are not valid */
#define MARL_ERROR_MEMORY 8             /* a fit could not allocate its workspace */
#define MARL_ERROR_COLUMNS 9            /* marl_fit_general: columns is 0 or more than MARL_DIM */
#define MARL_ERROR_WEIGHTS 10           /* a weight negative, NaN or infinite, or none positive */

/* Settings of marl_solve_batch_options and marl_fit_options. Set size to
 * sizeof(marl_options) and every other field to 0 for the defaults
 * (MARL_OPTIONS_INIT does both); a null pointer also means the defaults.
 * Later versions add fields at the end only: the library reads the fields
 * that lie within size, and refuses a larger size whose bytes beyond its own
 * struct are not all zero. */
typedef struct marl_options {
  size_t size;             /* sizeof(marl_options) as the caller was built */
  unsigned threads;        /* as for marl_solve_batch; 0: the hardware's */
  int equilibrate;         /* one of MARL_EQUILIBRATE_* */
  uint64_t max_iterations; /* the most passes of each run; 0: no limit */
  int method;              /* fits: one of MARL_METHOD_*; batches: must be 0 */
} marl_options;

#define MARL_OPTIONS_INIT \
  { sizeof(marl_options), 0u, 0, 0u, 0 }

/* How a fit solves its problems. */
#define MARL_METHOD_CG 0 /* the normal equations by conjugate gradients, the default */
#define MARL_METHOD_QR 1 /* a Householder QR of M itself, as M\y; see marl_fit_with_options */

/* Whether a batch or fit equilibrates each problem before it solves it:
 * scales the problem by exact powers of two so that each A(j, j) lies in
 * [1, 4) and c in [2^20, 2^22), solves that, and scales x and the objective
 * back exactly. The solution then moves with the units of the data by
 * exactly the power of two that changes them, and the run's two stopping
 * tests, one of which is the absolute level 1e-6, see the same problem in
 * any units. A problem whose scaled values would overflow, become subnormal
 * or lose a bit is solved as given. */
#define MARL_EQUILIBRATE_DEFAULT 0 /* fits: on; batches: off (each column is marl's) */
#define MARL_EQUILIBRATE_OFF 1
#define MARL_EQUILIBRATE_ON 2

/* Flags of marl_solve_batch. */
#define MARL_BATCH_SHARED_A 1u /* A is one matrix for every problem */
#define MARL_BATCH_SHARED_C 2u /* c is one value for every problem */

/* Solves `count` problems. Problem n has the matrix A + n*MARL_DIM*MARL_DIM
 * (A itself with MARL_BATCH_SHARED_A), the vector b + n*MARL_DIM, the value
 * c[n] (c[0] with MARL_BATCH_SHARED_C), and its solution goes to
 * x + n*MARL_DIM; reports, if not null, holds `count` reports. Every column
 * of x, and every report, is bit for bit what marl_solve_quadratic_report
 * gives for that problem alone, whatever the thread count and whatever else
 * is in the batch (a problem with NaN or infinite data ends as it would
 * alone). `threads` is the most threads to use, the calling thread
 * included; 0 means as many as the hardware runs, and never more than
 * `count` are used. The threads are started and joined within the call and
 * take problems from a shared counter; one that cannot be started leaves its
 * share to the others, the calling thread at least. Returns MARL_OK, or,
 * before anything is written, MARL_ERROR_FLAGS, MARL_ERROR_EMPTY,
 * MARL_ERROR_NULL or MARL_ERROR_OVERLAP (x or reports sharing a byte with an
 * input or with each other), checked in that order. */
int marl_solve_batch(size_t count, const double* A, const double* b, const double* c,
                     unsigned flags, double* x, marl_report* reports, unsigned threads);

/* The normal equations of the least-squares fits min |M x - Y(:, n)|, from
 * M (rows x MARL_DIM, column-major: M(i, j) is M[j*rows + i]) and Y (rows x
 * count, column-major): A(j, k) = sum over i of M(i, j)*M(i, k), b(j) = sum
 * over i of M(i, j)*Y(i, n), c = sum over i of Y(i, n)*Y(i, n), every sum
 * from +0.0 over i = 0 .. rows-1 in order with one accumulator, each product
 * rounded before it is added. A gets MARL_DIM*MARL_DIM doubles
 * (column-major, exactly symmetric), b count columns of MARL_DIM, c count
 * values. These are the bits of a loop that adds one row's outer product at
 * a time, on every platform and kernel path. Returns MARL_OK, or, before
 * anything is written, MARL_ERROR_EMPTY, MARL_ERROR_NULL or
 * MARL_ERROR_OVERLAP (an output sharing a byte with M, Y or another
 * output). */
int marl_normal_equations(const double* M, size_t rows, const double* Y, size_t count, double* A,
                          double* b, double* c);

/* The fits themselves: the normal equations as above, A formed once for all
 * columns, then a batch on the shared A, column n of Y into column n of X
 * (MARL_DIM x count); each column's b and c are formed by the thread that
 * solves it. Each fit is equilibrated (MARL_EQUILIBRATE_* below): this is
 * marl_fit_with_options with the default options, the fit that MATLAB's and
 * Octave's marl_fit, fitLeastSquares and marl-solve --fit give, bit for bit.
 * Unequilibrated (marl_fit_with_options with MARL_EQUILIBRATE_OFF), column n
 * is bit for bit marl_solve_quadratic_report on the A, b and c of
 * marl_normal_equations, on every platform. reports and threads as for
 * marl_solve_batch. An equilibrated fit whose M'M or y'y leave
 * [2^-900, 2^900] forms them again from copies of M and Y scaled by powers
 * of two, so that M and Y in other units by powers of two, from 2^-1074 to
 * 2^1000, give the same X and exit flag (objective in the data's units, 0 or
 * +Inf where that is not a double). Returns MARL_OK, or, before anything is
 * written, MARL_ERROR_EMPTY, MARL_ERROR_NULL or MARL_ERROR_OVERLAP (X or
 * reports sharing a byte with M, Y or each other), or MARL_ERROR_MEMORY where
 * those copies cannot be allocated. */
int marl_fit(const double* M, size_t rows, const double* Y, size_t count, double* X,
             marl_report* reports, unsigned threads);

/* marl_solve_batch with options (threads, a pass limit, equilibration;
 * null: the defaults, which are marl_solve_batch's). Returns
 * MARL_ERROR_OPTIONS first for options that are not valid. */
int marl_solve_batch_with_options(size_t count, const double* A, const double* b, const double* c,
                                  unsigned flags, double* x, marl_report* reports,
                                  const marl_options* options);

/* marl_fit with options (null: the defaults, which equilibrate every fit, so
 * that its result does not depend on the units of M and Y; marl_fit is these
 * defaults). Returns MARL_ERROR_OPTIONS first for options that are not
 * valid.
 *
 * With method MARL_METHOD_QR the fits are a Householder QR of M, the columns
 * taken in their given order (no pivoting), one step of iterative
 * refinement, and back substitution: the accuracy of M\y on nearly collinear
 * designs, with the same bits on every platform and thread count. A column
 * whose part left after the columns before it is at most 2^-40 of its own
 * norm is dropped and gets x(j) = 0 (the basic solution). Each report has
 * passes and evaluations 0, the objective 0.5*|M x - y|^2 in the data's
 * units (+Inf when that exceeds the largest double, the fit being right all
 * the same), stop MARL_STOP_QR (exit flag 1) or MARL_STOP_RANK_DEFICIENT
 * (exit flag 3), or exit flag MARL_EXIT_NAN, with objective NaN, when the
 * residual is not finite (NaN or Inf in M or Y, or a coefficient beyond the
 * doubles); never MARL_EXIT_INFINITE.
 * A QR fit reads threads alone and takes the other fields at their
 * defaults only: max_iterations 0 and equilibrate MARL_EQUILIBRATE_DEFAULT
 * or MARL_EQUILIBRATE_ON (it scales the columns of M by powers of two
 * itself); a pass limit or MARL_EQUILIBRATE_OFF returns MARL_ERROR_OPTIONS,
 * as does a pass callback (marl_fit_watched), since it makes no passes. The
 * workspace, rows*(69 + 8*threads) doubles (rows*85 on one thread, which
 * solves by pairs of eight columns of Y), comes from malloc; when it cannot
 * be had even for one thread (rows*77 at least) the call returns
 * MARL_ERROR_MEMORY, having written nothing. */
int marl_fit_with_options(const double* M, size_t rows, const double* Y, size_t count, double* X,
                          marl_report* reports, const marl_options* options);

/* What marl_fit_general computes beyond the coefficients, as MATLAB's and
 * Octave's lscov define it; the caller sets size to
 * sizeof(marl_fit_statistics) and each array it wants, null for the others.
 * For each column y of Y, with n = columns, m the rows of positive weight
 * and r the rank of the (weighted) design:
 *   mse[k]                 |W^(1/2) (y - M x)|^2 / (m - r), one value;
 *   covariance + k*n*n     S = mse * (M'WM)^-1, n x n column-major, from
 *                          R^-1 R^-T of the Householder QR of the design;
 *   stdx + k*n             sqrt(diag(S)), n values.
 * A column dropped by the rank test (see marl_fit_with_options) gets 0 in
 * stdx and in its row and column of S. With m <= r there is no degree of
 * freedom: mse, every stdx and every S entry are NaN. They describe the
 * design and the returned x, whatever the method; docs/bits.md defines the
 * order of every operation. optimality receives MATLAB's firstorderopt of
 * each fit on its (weighted) design: for MARL_METHOD_QR the largest
 * |D'(E - D x)| from the residual, for MARL_METHOD_CG the largest
 * |(D'D) x - D'y| of the normal equations as the driver forms them. rank
 * receives r whenever statistics is not null and r is known: always for
 * MARL_METHOD_QR, and for MARL_METHOD_CG when stdx, mse or covariance is
 * asked for (a factorization the conjugate-gradient fit does not make
 * otherwise); else -1. */
typedef struct marl_fit_statistics {
  size_t size;        /* sizeof(marl_fit_statistics) as the caller was built */
  double* stdx;       /* columns x count standard errors, or null */
  double* mse;        /* count mean squared errors, or null */
  double* covariance; /* columns*columns*count covariances, or null */
  double* optimality; /* count firstorderopt values, or null */
  int rank;           /* set by the call: the rank of the design, or -1 */
} marl_fit_statistics;

/* marl_fit_with_options for a design of 1 <= columns <= MARL_DIM columns
 * (M is rows x columns, X columns x count), optionally weighted, with
 * statistics. X is bit for bit the first `columns` rows of
 * marl_fit_with_options on M padded with zero columns to MARL_DIM, and a QR
 * fit's stop and exit flag refer to rank == columns. weights, when not
 * null, holds `rows` finite values >= 0: the fit minimizes
 * sum of w(i) (y(i) - M(i,:) x)^2, each row of M and Y scaled by sqrt(w(i))
 * (correctly rounded) first, and a row of weight 0 left out exactly as if
 * it were not there (also from m). Each report's objective is
 * 0.5 * sum of w(i) r(i)^2 so formed. statistics may be null (nothing more
 * is computed). Returns MARL_OK or, before anything is written,
 * MARL_ERROR_OPTIONS (also for a statistics of another size),
 * MARL_ERROR_COLUMNS, MARL_ERROR_EMPTY, MARL_ERROR_NULL (M, Y or X),
 * MARL_ERROR_WEIGHTS, MARL_ERROR_OVERLAP (an output sharing a byte with an
 * input or another output), checked in that order; or MARL_ERROR_MEMORY
 * when the padded or weighted copy or a workspace cannot be allocated (X
 * and the reports may then hold the fit, the statistics are not written).
 * A call with columns MARL_DIM, no weights and no statistics copies
 * nothing and costs what marl_fit_with_options costs. */
int marl_fit_general(const double* M, size_t rows, size_t columns, const double* Y, size_t count,
                     const double* weights, double* X, marl_report* reports,
                     const marl_options* options, marl_fit_statistics* statistics);

/* marl_fit_with_options that also calls on_pass (if not null) after every
 * pass of every CG fit, with user, the pass's number and the objective of
 * the problem as solved (of the equilibrated one when the fit is
 * equilibrated), and writes *rank (if rank is not null) for a QR fit: the
 * rank of M, the number of columns kept (at most MARL_DIM). A QR fit makes
 * no passes: with on_pass not null it returns MARL_ERROR_OPTIONS, having
 * written nothing; a CG fit finds no rank and leaves *rank
 * as it is. on_pass is called by the thread that runs the fit, so from
 * several threads at once when more than one fit runs on more than one
 * thread; with threads 1 the calls come in the order of the columns. The
 * results are the bits of marl_fit_with_options. Returns as that does, and
 * MARL_ERROR_OVERLAP also when rank shares a byte with an input or output
 * of a QR fit. */
int marl_fit_watched(const double* M, size_t rows, const double* Y, size_t count, double* X,
                     marl_report* reports, const marl_options* options, marl_pass_callback on_pass,
                     void* user, int* rank);

/* The largest entry of the gradient of f at x, max over i of
 * |g(i) - b(i)| with g = A'x as marl_solve_quadratic forms it (each g(i) a
 * sum in index order from +0.0); NaN when any entry is NaN. MATLAB's solvers
 * call it firstorderopt. */
double marl_first_order_optimality(const double* A, const double* b, const double* x);

/* The firstorderopt of each fit X(:, n) of Y(:, n) on M, into
 * optimality[n] (count values), in the data's own units whether or not the
 * fit was equilibrated. With the CG method it is the largest entry of
 * A'x - b for the A and b of marl_normal_equations; with MARL_METHOD_QR the
 * largest entry of M'(M x - y), summed over the residual r = y - M x (each
 * r(i) from one sum over j in index order), which the normal equations
 * would blur. options as for marl_fit_with_options, of which only method is
 * read. Returns MARL_OK, or, writing nothing, MARL_ERROR_OPTIONS,
 * MARL_ERROR_EMPTY (rows or count 0), MARL_ERROR_NULL, MARL_ERROR_OVERLAP
 * (optimality sharing a byte with M, Y or X), or MARL_ERROR_MEMORY: for a
 * QR fit, whose residual takes rows doubles from malloc, and for a CG fit
 * whose normal equations leave the range, formed from scaled copies of M and
 * Y as marl_fit says. */
int marl_fit_optimality(const double* M, size_t rows, const double* Y, size_t count,
                        const double* X, const marl_options* options, double* optimality);

/* Text of a MARL_OK or MARL_ERROR_* result. */
const char* marl_status_name(int status);

/* Kernel paths. Every path gives the same bits; they differ in speed only.
 * Each call of the library chooses one when it starts: the fastest that this
 * build runs on this CPU ("literal", the plain loops, always; "sse2", "avx2"
 * and "avx512" on x86; "neon" on AArch64), unless a path was forced. */

/* The name of the path that a call starting now takes. */
const char* marl_kernel_path(void);

/* The paths this build runs on this CPU, "literal" first and the fastest
 * last: writes the first `capacity` names to `names` (null only when capacity
 * is 0) and returns how many there are. The names are the library's own
 * constant strings. */
size_t marl_kernel_paths(const char** names, size_t capacity);

/* Room for every list of path names below: none holds more. */
#define MARL_KERNEL_PATHS_MAX 8

/* Every path marl has on some target, whether or not this build and CPU run
 * it, in a fixed order: "literal", "sse2", "avx2", "avx512", "neon". Writes
 * the first `capacity` names to `names` (null only when capacity is 0) and
 * returns how many there are; the names marl_set_kernel_path knows. */
size_t marl_kernel_path_names(const char** names, size_t capacity);

/* Forces the path of that name for every later call on every thread of the
 * process, for comparisons and measurements; a null name goes back to the
 * fastest. Calls already running keep the path they took. Safe to call while
 * other threads run the library. Returns MARL_OK, or, changing nothing,
 * MARL_ERROR_KERNEL_UNKNOWN for a name that is no path, or
 * MARL_ERROR_KERNEL_UNAVAILABLE for a path this build or CPU cannot run. */
int marl_set_kernel_path(const char* name);

/* The library's version, "major.minor.patch". */
const char* marl_version(void);

#ifdef __cplusplus
}
#endif

#endif
