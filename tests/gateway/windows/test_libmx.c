/* Test libmx.dll: the functions marl.mexw64 imports, over the plain record
   of test_mx.h, with a log of every call. */
#include <stdbool.h>
#include <stdlib.h>

#include "test_mx.h"

enum { kMaxCalls = 64, kMaxCreated = 8 };

static TestMxCall calls[kMaxCalls];
static int call_count;
static int fail_next_create;
static int last_m, last_n, last_flag;
static mxArray* created[kMaxCreated];
static int created_count;

static void log_call(const char* function, const mxArray* array) {
  if (call_count < kMaxCalls) {
    calls[call_count].function = function;
    calls[call_count].array = array;
  }
  ++call_count;
}

TEST_MX_API void testmx_reset(int fail_create) {
  call_count = 0;
  fail_next_create = fail_create;
  last_m = last_n = last_flag = -1;
}

TEST_MX_API int testmx_call_count(void) { return call_count < kMaxCalls ? call_count : kMaxCalls; }

TEST_MX_API TestMxCall testmx_call(int i) { return calls[i]; }

TEST_MX_API void testmx_last_create(int* m, int* n, int* flag) {
  *m = last_m;
  *n = last_n;
  *flag = last_flag;
}

TEST_MX_API void testmx_free_created(void) {
  for (int i = 0; i < created_count; ++i) {
    free(created[i]->pr);
    free(created[i]);
  }
  created_count = 0;
}

TEST_MX_API double* mxGetPr(const mxArray* pa) {
  log_call("mxGetPr", pa);
  return pa->pr;
}

TEST_MX_API double mxGetScalar(const mxArray* pa) {
  log_call("mxGetScalar", pa);
  return pa->scalar;
}

/* Values are filled with a pattern, not zeros, so that a solver that failed
   to clear x first would show. */
TEST_MX_API mxArray* mxCreateDoubleMatrix_700(int m, int n, int flag) {
  last_m = m;
  last_n = n;
  last_flag = flag;
  mxArray* a = NULL;
  if (!fail_next_create && m >= 0 && n >= 0 && created_count < kMaxCreated) {
    a = (mxArray*)calloc(1, sizeof *a);
    a->class_name = "double";
    a->is_numeric = 1;
    a->is_complex = flag != 0;
    a->count = (size_t)m * (size_t)n;
    a->pr = (double*)malloc((a->count ? a->count : 1) * sizeof(double));
    for (size_t i = 0; i < a->count; ++i) a->pr[i] = 12345.678 + (double)i;
    created[created_count++] = a;
  }
  log_call("mxCreateDoubleMatrix_700", a);
  return a;
}

TEST_MX_API bool mxIsDouble(const mxArray* pa) {
  log_call("mxIsDouble", pa);
  return pa->class_name[0] == 'd' && pa->class_name[1] == 'o';
}

TEST_MX_API bool mxIsComplex(const mxArray* pa) {
  log_call("mxIsComplex", pa);
  return pa->is_complex != 0;
}

TEST_MX_API bool mxIsSparse(const mxArray* pa) {
  log_call("mxIsSparse", pa);
  return pa->is_sparse != 0;
}

TEST_MX_API bool mxIsNumeric(const mxArray* pa) {
  log_call("mxIsNumeric", pa);
  return pa->is_numeric != 0;
}

TEST_MX_API bool mxIsLogical(const mxArray* pa) {
  log_call("mxIsLogical", pa);
  return pa->is_logical != 0;
}

TEST_MX_API size_t mxGetNumberOfElements(const mxArray* pa) {
  log_call("mxGetNumberOfElements", pa);
  return pa->count;
}

TEST_MX_API const char* mxGetClassName(const mxArray* pa) {
  log_call("mxGetClassName", pa);
  return pa->class_name;
}
