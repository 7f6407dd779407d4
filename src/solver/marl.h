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

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MARL_DIM 69

/* Why a run ended. */
#define MARL_STOP_RELATIVE_CHANGE 0 /* objective changed by less than 1e-6 of itself */
#define MARL_STOP_LEVEL 1           /* objective at most 1e-6, or NaN */
#define MARL_STOP_INFINITE 2        /* objective +Inf: the run cannot improve */

typedef struct marl_report {
  uint64_t passes;      /* conjugate-gradient passes, one line minimization each */
  uint64_t evaluations; /* objective evaluations over the whole run */
  double objective;     /* objective at the returned x; the function's result */
  int stop;             /* one of MARL_STOP_* */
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
                                   marl_report* report, marl_pass_callback on_pass,
                                   void* user);

/* Text of a stop reason: "relative-change", "level" or "infinite". */
const char* marl_stop_reason_name(int stop);

/* The library's version, "major.minor.patch". */
const char* marl_version(void);

#ifdef __cplusplus
}
#endif

#endif
