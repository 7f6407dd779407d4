/* Test libmx.dll: the functions the modules import, over the plain record
   of test_mx.h, with a log of every call, failures on request, and a count
   of the memory blocks handed out and not yet freed. */
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "test_mx.h"

enum { kMaxCalls = 1 << 15, kMaxLive = 1024 };

static TestMxCall calls[kMaxCalls];
static int call_count;
static int creations_until_failure; /* 0: never fail */
static int allocations_until_failure;
static int last_m, last_n, last_flag;
static mxArray** created;
static int created_count, created_capacity;
static void* live[kMaxLive];
static int live_count;

static void log_call(const char* function, const mxArray* array) {
  if (call_count < kMaxCalls) {
    calls[call_count].function = function;
    calls[call_count].array = array;
  }
  ++call_count;
}

/* True when this creation is the one asked to fail. */
static int creation_fails(void) {
  return creations_until_failure > 0 && --creations_until_failure == 0;
}

static int allocation_fails(void) {
  return allocations_until_failure > 0 && --allocations_until_failure == 0;
}

static mxArray* new_array(const char* class_name, size_t rows, size_t count) {
  if (created_count == created_capacity) {
    int capacity = created_capacity ? 2 * created_capacity : 64;
    mxArray** grown = (mxArray**)realloc(created, (size_t)capacity * sizeof *created);
    if (grown == NULL) return NULL;
    created = grown;
    created_capacity = capacity;
  }
  mxArray* a = (mxArray*)calloc(1, sizeof *a);
  a->class_name = class_name;
  a->rows = rows;
  a->count = count;
  created[created_count++] = a;
  return a;
}

static void track(void* p) {
  if (p != NULL && live_count < kMaxLive) live[live_count++] = p;
}

static int untrack(void* p) {
  for (int i = 0; i < live_count; ++i) {
    if (live[i] == p) {
      live[i] = live[--live_count];
      return 1;
    }
  }
  return 0;
}

TEST_MX_API void testmx_reset(int fail_create) {
  call_count = 0;
  creations_until_failure = fail_create;
  allocations_until_failure = 0;
  last_m = last_n = last_flag = -1;
}

TEST_MX_API void testmx_fail_alloc(int k) { allocations_until_failure = k; }

TEST_MX_API int testmx_live_allocations(void) { return live_count; }

TEST_MX_API int testmx_created_count(void) { return created_count; }

TEST_MX_API mxArray* testmx_created(int i) { return created[i]; }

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
    free((void*)created[i]->text);
    free(created[i]->fields);
    free(created[i]->names);
    free(created[i]);
  }
  created_count = 0;
  /* Blocks the module did not free stay counted until then. */
  for (int i = 0; i < live_count; ++i) free(live[i]);
  live_count = 0;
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
  if (!creation_fails() && m >= 0 && n >= 0) {
    a = new_array("double", (size_t)m, (size_t)m * (size_t)n);
    a->is_numeric = 1;
    a->is_complex = flag != 0;
    a->pr = (double*)malloc((a->count ? a->count : 1) * sizeof(double));
    for (size_t i = 0; i < a->count; ++i) a->pr[i] = 12345.678 + (double)i;
  }
  log_call("mxCreateDoubleMatrix_700", a);
  return a;
}

TEST_MX_API mxArray* mxCreateDoubleScalar(double value) {
  mxArray* a = NULL;
  if (!creation_fails()) {
    a = new_array("double", 1, 1);
    a->is_numeric = 1;
    a->pr = (double*)malloc(sizeof(double));
    a->pr[0] = value;
    a->scalar = value;
  }
  log_call("mxCreateDoubleScalar", a);
  return a;
}

TEST_MX_API mxArray* mxCreateString(const char* text) {
  mxArray* a = NULL;
  if (!creation_fails()) {
    const size_t length = strlen(text);
    a = new_array("char", length ? 1 : 0, length);
    char* copy = (char*)malloc(length + 1);
    memcpy(copy, text, length + 1);
    a->text = copy;
  }
  log_call("mxCreateString", a);
  return a;
}

TEST_MX_API mxArray* mxCreateStructMatrix_700(int m, int n, int nfields, const char** names) {
  mxArray* a = NULL;
  if (!creation_fails() && m >= 0 && n >= 0 && nfields >= 0) {
    a = new_array("struct", (size_t)m, (size_t)m * (size_t)n);
    a->nfields = nfields;
    a->names = (const char**)calloc((size_t)nfields + 1, sizeof *a->names);
    for (int k = 0; k < nfields; ++k) a->names[k] = names[k];
    a->fields = (mxArray**)calloc(a->count * (size_t)nfields + 1, sizeof *a->fields);
  }
  log_call("mxCreateStructMatrix_700", a);
  return a;
}

TEST_MX_API void mxSetFieldByNumber_700(mxArray* pm, int index, int field, mxArray* value) {
  log_call("mxSetFieldByNumber_700", pm);
  if (pm->fields != NULL && index >= 0 && (size_t)index < pm->count && field >= 0 &&
      field < pm->nfields) {
    pm->fields[(size_t)index * (size_t)pm->nfields + (size_t)field] = value;
  }
}

TEST_MX_API void* mxMalloc(size_t n) {
  log_call("mxMalloc", NULL);
  if (allocation_fails()) return NULL;
  void* p = malloc(n ? n : 1);
  track(p);
  return p;
}

TEST_MX_API void* mxRealloc(void* p, size_t n) {
  log_call("mxRealloc", NULL);
  if (allocation_fails()) return NULL;
  untrack(p);
  void* q = realloc(p, n ? n : 1);
  track(q != NULL ? q : p);
  return q;
}

TEST_MX_API void mxFree(void* p) {
  log_call("mxFree", NULL);
  if (p != NULL && untrack(p)) free(p);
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

TEST_MX_API bool mxIsChar(const mxArray* pa) {
  log_call("mxIsChar", pa);
  return strcmp(pa->class_name, "char") == 0;
}

TEST_MX_API size_t mxGetNumberOfElements(const mxArray* pa) {
  log_call("mxGetNumberOfElements", pa);
  return pa->count;
}

TEST_MX_API size_t mxGetM(const mxArray* pa) {
  log_call("mxGetM", pa);
  return pa->rows;
}

TEST_MX_API size_t mxGetN(const mxArray* pa) {
  log_call("mxGetN", pa);
  return pa->rows ? pa->count / pa->rows : 0;
}

TEST_MX_API const char* mxGetClassName(const mxArray* pa) {
  log_call("mxGetClassName", pa);
  return pa->class_name;
}

TEST_MX_API char* mxArrayToString(const mxArray* pa) {
  log_call("mxArrayToString", pa);
  if (strcmp(pa->class_name, "char") != 0 || allocation_fails()) return NULL;
  const char* text = pa->text ? pa->text : "";
  const size_t length = strlen(text);
  char* copy = (char*)malloc(length + 1);
  memcpy(copy, text, length + 1);
  track(copy);
  return copy;
}
