// The threads of the batch entries: the operating system's own, never
// std::thread.
//
// The library is linked into MATLAB modules, which bring no C++ runtime of
// their own: MATLAB loads its own libstdc++, of its own age, and a module
// that needs a newer one (or carries a static copy, with the C library
// symbols of the machine it was built on) does not load on older systems.
// So the threads come from the C library (POSIX threads) or from KERNEL32
// (Windows), with the C library's malloc for the handles: nothing at load,
// nothing kept between calls, no exceptions.
//
// On Windows, KERNEL32's CreateThread and WaitForSingleObject: the win32
// variant of GCC's MinGW-w64, the toolchain of the Windows module, has no
// std::thread at all, and the posix variant's winpthread would add its own
// TLS callbacks and process-wide initialisation to the module (linked
// statically) or one more DLL for MATLAB to find. The workers call into no
// C runtime function that would need per-thread state of the C runtime.
//
// The calling thread starts all the others, then works. Threads that start
// each other as a binary tree are slower on a busy machine (the figures:
// docs/performance.md, "Batch and fits from raw data"): each level of the
// tree has to wait to be scheduled before it can start the next, while here
// every thread waits for that once.
#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <cerrno>
#endif
#endif

namespace marl::detail {

namespace {

// What one started thread runs: work(arg, worker).
struct Start {
  void (*work)(void*, unsigned);
  void* arg;
  unsigned worker;
};

// The work of the runOnThreads without a worker index.
struct Unindexed {
  void (*work)(void*);
  void* arg;
};

void runUnindexed(void* unindexed, unsigned /*worker*/) {
  const Unindexed* u = static_cast<const Unindexed*>(unindexed);
  u->work(u->arg);
}

// Every thread runOnThreads has started in this process.
std::atomic<std::uint64_t> startedSoFar{0};

// The Start of each thread to be started, workers 1 .. threads-1; null when
// there are none or their memory cannot be had (the caller then works alone).
Start* startsFor(unsigned threads, void (*work)(void*, unsigned), void* arg) {
  if (threads <= 1) return nullptr;
  Start* starts = static_cast<Start*>(std::malloc((threads - 1) * sizeof(Start)));
  if (starts == nullptr) return nullptr;
  for (unsigned t = 0; t + 1 < threads; ++t) starts[t] = Start{work, arg, t + 1};
  return starts;
}

}  // namespace

std::uint64_t threadsStarted() { return startedSoFar.load(std::memory_order_relaxed); }

void runOnThreads(unsigned threads, void (*work)(void*), void* arg, WorkerStack stack) {
  Unindexed u{work, arg};
  runOnThreads(threads, runUnindexed, &u, stack);
}

#if defined(_WIN32)

namespace {

DWORD WINAPI threadMain(LPVOID start) {
  const Start* s = static_cast<const Start*>(start);
  s->work(s->arg, s->worker);
  return 0;
}

unsigned bitsSet(DWORD_PTR mask) {
  unsigned n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

}  // namespace

unsigned hardwareThreads() {
  // A process that has been given some of its group's processors (start
  // /affinity, a job object, SetProcessAffinityMask) runs on those alone:
  // its mask differs from the system's. One that has not been restricted
  // has the two masks equal, and Windows 11 spreads its threads over every
  // processor group, so then every group counts. The masks describe one
  // group only; when the process already has threads in several groups the
  // call reports both masks as zero, and it is not restricted either.
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) != 0 &&
      processMask != 0 && processMask != systemMask) {
    return bitsSet(processMask);
  }
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

void yieldThread() { SwitchToThread(); }

std::uint64_t steadyNanoseconds() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const std::uint64_t ticks = static_cast<std::uint64_t>(count.QuadPart);
  const std::uint64_t perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
  return ticks / perSecond * 1000000000u + ticks % perSecond * 1000000000u / perSecond;
}

void runOnThreads(unsigned threads, void (*work)(void*, unsigned), void* arg,
                  WorkerStack /*stack*/) {
  Start* starts = startsFor(threads, work, arg);
  unsigned started = 0;
  HANDLE* handles = nullptr;
  if (starts != nullptr) {
    handles = static_cast<HANDLE*>(std::malloc((threads - 1) * sizeof(HANDLE)));
  }
  if (handles != nullptr) {
    for (; started < threads - 1; ++started) {
      // Stack size 0: the executable's default, as for its other threads.
      HANDLE h = CreateThread(nullptr, 0, threadMain, &starts[started], 0, nullptr);
      if (h == nullptr) break;
      handles[started] = h;
    }
  }
  startedSoFar.fetch_add(started, std::memory_order_relaxed);
  work(arg, 0);
  for (unsigned t = 0; t < started; ++t) {
    WaitForSingleObject(handles[t], INFINITE);
    CloseHandle(handles[t]);
  }
  std::free(handles);
  std::free(starts);
}

#else

namespace {

void* threadMain(void* start) {
  const Start* s = static_cast<const Start*>(start);
  s->work(s->arg, s->worker);
  return nullptr;
}

unsigned onlineProcessors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

}  // namespace

unsigned hardwareThreads() {
#if defined(__linux__)
  // The CPUs this process may run on (taskset, cgroup cpusets as in Slurm
  // or a container), not every CPU of the machine. The mask is the calling
  // thread's, which is the process's unless the caller narrowed it, and is
  // what the threads started here inherit. A fixed set holds 1024 CPUs; the
  // kernel refuses it (EINVAL) when its own mask is larger, and a larger set
  // is tried then.
  cpu_set_t fixed;
  CPU_ZERO(&fixed);
  if (sched_getaffinity(0, sizeof fixed, &fixed) == 0) {
    const int n = CPU_COUNT(&fixed);
    return n > 0 ? static_cast<unsigned>(n) : onlineProcessors();
  }
  for (int cpus = 2 * CPU_SETSIZE; errno == EINVAL && cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const bool got = sched_getaffinity(0, bytes, set) == 0;
    const int error = errno;
    const int n = got ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got) return n > 0 ? static_cast<unsigned>(n) : onlineProcessors();
    errno = error;
  }
#endif
  return onlineProcessors();
}

void yieldThread() { sched_yield(); }

std::uint64_t steadyNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

void runOnThreads(unsigned threads, void (*work)(void*, unsigned), void* arg, WorkerStack stack) {
  Start* starts = startsFor(threads, work, arg);
  unsigned started = 0;
  pthread_t* pool = nullptr;
  if (starts != nullptr) {
    pool = static_cast<pthread_t*>(std::malloc((threads - 1) * sizeof(pthread_t)));
  }
  // Joinable, with a stack of kWorkerStackBytes for the library's own work.
  // glibc keeps the stacks of joined threads, up to 40 MB in all, for the
  // threads started after them; 14 stacks of Linux's default 8 MB do not
  // fit, so a call on 15 threads mapped and unmapped most of them, and its
  // threads started and joined in twice the time they take with stacks of
  // 1 MB (on this project's virtual machines, 0.8-1.0 ms against about 0.4).
  // Attributes that cannot be set leave the defaults.
  pthread_attr_t attributes;
  bool sized = false;
  if (pool != nullptr && stack == WorkerStack::kLibrary && pthread_attr_init(&attributes) == 0) {
    sized = pthread_attr_setstacksize(&attributes, kWorkerStackBytes) == 0;
    if (!sized) pthread_attr_destroy(&attributes);
  }
  if (pool != nullptr) {
    for (; started < threads - 1; ++started) {
      if (pthread_create(&pool[started], sized ? &attributes : nullptr, threadMain,
                         &starts[started]) != 0) {
        break;
      }
    }
  }
  if (sized) pthread_attr_destroy(&attributes);
  startedSoFar.fetch_add(started, std::memory_order_relaxed);
  work(arg, 0);
  // Each thread is joinable and joined once, so join has nothing to fail on.
  for (unsigned t = 0; t < started; ++t) pthread_join(pool[t], nullptr);
  std::free(pool);
  std::free(starts);
}

#endif

}  // namespace marl::detail
