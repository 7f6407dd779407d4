/* The thread functions at the version every glibc of this architecture has.

   glibc 2.34 moved the POSIX thread functions from libpthread.so.0 into
   libc.so.6 and gave pthread_create, pthread_join and
   pthread_attr_setstacksize a new default version, GLIBC_2.34, beside the
   original one. A module or library linked on such a system asks for the
   new version and does not load where glibc is older (RHEL 8 has 2.28,
   Debian 11 2.31), although the original version behaves the same and is
   still exported. Linked with
     -Wl,--wrap=pthread_create -Wl,--wrap=pthread_join
     -Wl,--wrap=pthread_attr_setstacksize
   the library's calls come here and go on to the original version
   (GLIBC_2.2.5 on x86-64, GLIBC_2.17 on AArch64, the first glibc of each).
   The file that links this also records libpthread.so.0 as needed: on
   glibc < 2.34 that is where the original versions live (symbol versions
   are matched by name, in any library the module has loaded), and on newer
   glibc it is an empty library kept for exactly such programs.

   Only files that are linked dynamically against the C library take this:
   a static link has no versions to choose from, and the build machine's own
   programs need no older glibc. src/CMakeLists.txt decides, from the
   C library this builds against, whether it is needed. */
#include <features.h>
#include <pthread.h>

#if !defined(__GLIBC__) || __GLIBC__ != 2 || __GLIBC_MINOR__ < 34
#error "only glibc 2.34 and later need the thread functions pinned"
#endif

#if defined(__x86_64__)
#define MARL_GLIBC_FIRST "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define MARL_GLIBC_FIRST "GLIBC_2.17"
#else
#error "the first glibc version of this architecture is not known here"
#endif

/* The .symver directives bind these names, for this file alone, to the
   original versions in the C library. */
__asm__(".symver marl_first_pthread_create, pthread_create@" MARL_GLIBC_FIRST);
__asm__(".symver marl_first_pthread_join, pthread_join@" MARL_GLIBC_FIRST);
__asm__(
    ".symver marl_first_pthread_attr_setstacksize, pthread_attr_setstacksize@" MARL_GLIBC_FIRST);

int marl_first_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg);
int marl_first_pthread_join(pthread_t thread, void** result);
int marl_first_pthread_attr_setstacksize(pthread_attr_t* attr, size_t bytes);

/* Resolved when the file is linked, so never exported from it. */
#define MARL_LINKED_HERE __attribute__((visibility("hidden")))
/* The linker's --wrap names these: the reserved names are its own. */
/* NOLINTBEGIN(bugprone-reserved-identifier) */
MARL_LINKED_HERE int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                           void* (*start)(void*), void* arg);
MARL_LINKED_HERE int __wrap_pthread_join(pthread_t thread, void** result);
MARL_LINKED_HERE int __wrap_pthread_attr_setstacksize(pthread_attr_t* attr, size_t bytes);
/* NOLINTEND(bugprone-reserved-identifier) */

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                          void* arg) {
  return marl_first_pthread_create(thread, attr, start, arg);
}

int __wrap_pthread_join(pthread_t thread, void** result) {
  return marl_first_pthread_join(thread, result);
}

int __wrap_pthread_attr_setstacksize(pthread_attr_t* attr, size_t bytes) {
  return marl_first_pthread_attr_setstacksize(attr, bytes);
}
