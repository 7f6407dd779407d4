// The platform's face: worker threads for the batch entries, started and
// joined within one call. (The glibc floor, glibc_floor.c, is linked, not
// called.)
#ifndef MARL_PLATFORM_PLATFORM_H
#define MARL_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace marl::detail {

// How many threads this process can run at once: the CPUs its affinity mask
// allows (taskset, a cpuset, a restricted Windows process), else every
// processor online; at least 1.
unsigned hardwareThreads();

// Runs work(arg) on `threads` threads at once, the calling thread among them,
// and returns once every one of them has returned. A thread that cannot be
// started is not an error: work must be written so that whichever threads run
// take all of it (the batch's shared counter), and the call goes on with the
// threads already started and the caller. Throws nothing itself (work must
// not throw either). Not marked noexcept: that alone would bring the C++
// runtime's exception machinery (std::terminate), with its thread-local
// state and constructors, into the modules.
//
// The threads started have a stack of kWorkerStackBytes (POSIX; on Windows
// the executable's default): the library's own work takes a fraction of it
// (docs/batch-and-fit.md), whatever the platform's default, and the C
// library keeps stacks of that size for the next call's threads where it
// would map and unmap most stacks of Linux's 8 MB. Work that calls a
// caller's function, whose needs the library cannot know, asks for
// WorkerStack::kCallers: the platform's default.
enum class WorkerStack { kLibrary, kCallers };
constexpr std::size_t kWorkerStackBytes = std::size_t{1} << 20;
void runOnThreads(unsigned threads, void (*work)(void*), void* arg,
                  WorkerStack stack = WorkerStack::kLibrary);

// The same, calling work(arg, worker) with each thread's own worker index:
// 0 on the calling thread, 1, 2, ... on the threads it starts, so always
// below `threads` (and below 1 for threads 0). The indices of threads that
// could not be started are missing from the end, never from between.
void runOnThreads(unsigned threads, void (*work)(void*, unsigned), void* arg,
                  WorkerStack stack = WorkerStack::kLibrary);

// Lets another thread that is ready run on this CPU before the caller goes
// on (sched_yield, SwitchToThread): for a worker that waits for the others.
void yieldThread();

// A steady clock in nanoseconds from an arbitrary start (CLOCK_MONOTONIC,
// QueryPerformanceCounter): for a worker that bounds how long it waits.
std::uint64_t steadyNanoseconds();

// How many threads runOnThreads has started in this process so far (the
// calling threads not counted): for tests that bound the threads a call
// starts.
std::uint64_t threadsStarted();

}  // namespace marl::detail

#endif
