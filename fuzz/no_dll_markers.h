/* Force-included into the test matrix library and its harness: that library
   marks its functions for a Windows DLL, and this build links it statically
   on Linux, where the markers mean nothing. */
#define __declspec(x)
