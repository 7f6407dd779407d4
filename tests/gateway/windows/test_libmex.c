/* Test libmex.dll: mexErrMsgIdAndTxt records the identifier and the
   formatted message, then longjmps to the host's trap. On x64 Windows
   longjmp unwinds through the frames in between with the system unwinder,
   as the C++ exception by which MATLAB leaves a module does: the module's
   frames must carry valid unwind data for that to work. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "test_mx.h"

static jmp_buf* trap;
static char last_id[128];
static char last_message[512];

TEST_MX_API void testmex_set_trap(jmp_buf* t) {
  trap = t;
  last_id[0] = '\0';
  last_message[0] = '\0';
}

TEST_MX_API const char* testmex_last_id(void) { return last_id; }

TEST_MX_API const char* testmex_last_message(void) { return last_message; }

TEST_MX_API void mexErrMsgIdAndTxt(const char* errorid, const char* errormsg, ...) {
  snprintf(last_id, sizeof last_id, "%s", errorid);
  va_list args;
  va_start(args, errormsg);
  vsnprintf(last_message, sizeof last_message, errormsg, args);
  va_end(args);
  longjmp(*trap, 1);
}
