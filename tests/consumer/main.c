/* Links the installed C interface and solves a problem with a known minimum. */
#include <marl.h>
#include <stdio.h>

int main(void) {
  static double A[MARL_DIM * MARL_DIM];
  double b[MARL_DIM], x[MARL_DIM];
  int i;
  for (i = 0; i < MARL_DIM; ++i) {
    A[i * MARL_DIM + i] = 2.0;
    b[i] = 2.0;
  }
  /* f(x) = x'x + c/2 - 2*sum(x): minimum at x = 1, value c/2 - 69 = 1 for c = 140. */
  double f = marl_solve_quadratic(A, b, 140.0, x);
  if (!(f > 0.999 && f < 1.001) || !(x[0] > 0.99 && x[0] < 1.01)) {
    printf("unexpected f = %.17g, x[0] = %.17g\n", f, x[0]);
    return 1;
  }
  printf("marl %s: f = %.17g\n", marl_version(), f);
  return 0;
}
