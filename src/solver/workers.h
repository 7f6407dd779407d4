// Worker threads for the batch entries: started and joined within one call.
#ifndef MARL_SOLVER_WORKERS_H
#define MARL_SOLVER_WORKERS_H

namespace marl::detail {

// How many threads the hardware runs at once; at least 1.
unsigned hardwareThreads();

// Runs work(arg) on `threads` threads at once, the calling thread among them,
// and returns once every one of them has returned. A thread that cannot be
// started is not an error: work must be written so that whichever threads run
// take all of it (the batch's shared counter), and the call goes on with the
// threads already started and the caller. Throws nothing itself (work must
// not throw either). Not marked noexcept: on Windows that alone would bring
// the C++ runtime's exception machinery, with its thread-local state and
// constructors, into the module.
void runOnThreads(unsigned threads, void (*work)(void*), void* arg);

}  // namespace marl::detail

#endif
