// The worker threads of the batch entries: how many the default takes, that
// runOnThreads runs the work on as many threads as asked, and the stack the
// threads it starts get.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "marl/solver.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace {

#if defined(__linux__)

// The CPUs this thread may run on, in increasing order.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// hardwareThreads() on a thread restricted to `cpus` (sched_getaffinity(0)
// answers for the calling thread, as for a process started under taskset);
// -1 when the restriction cannot be set.
int threadsOn(const std::vector<int>& cpus) {
  int answer = -1;
  std::thread probe([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) {
      answer = static_cast<int>(marl::detail::hardwareThreads());
    }
  });
  probe.join();
  return answer;
}

// The stack of the calling thread as the C library reports it; 0 if not.
std::size_t ownStack() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t bytes = 0;
  if (pthread_attr_getstacksize(&attributes, &bytes) != 0) bytes = 0;
  pthread_attr_destroy(&attributes);
  return bytes;
}

// The stack a thread started with default attributes gets.
std::size_t defaultStack() {
  pthread_attr_t attributes;
  std::size_t bytes = 0;
  if (pthread_attr_init(&attributes) != 0) return 0;
  if (pthread_attr_getstacksize(&attributes, &bytes) != 0) bytes = 0;
  pthread_attr_destroy(&attributes);
  return bytes;
}

// The smallest and largest stack seen on the threads started.
struct Stacks {
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<std::size_t> least{SIZE_MAX};
  std::atomic<std::size_t> most{0};
  // Whether the caller, on its first call, waits (up to 10 s) until a
  // started thread has been seen: so that on a busy machine the caller does
  // not take all the work before any other thread runs.
  bool callerWaits = false;
  void see() {
    if (std::this_thread::get_id() == caller) {
      for (int i = 0; callerWaits && most.load() == 0 && i < 10000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      callerWaits = false;
      return;
    }
    const std::size_t bytes = ownStack();
    for (std::size_t l = least.load(); bytes < l && !least.compare_exchange_weak(l, bytes);) {
    }
    for (std::size_t m = most.load(); bytes > m && !most.compare_exchange_weak(m, bytes);) {
    }
  }
};

// The library's own work runs on stacks of kWorkerStackBytes (where the
// default is larger), while a fit's pass callback, the caller's code, runs
// on the default stack: a callback that needs more than the library's own
// work would otherwise overflow it.
TEST(Workers, CallersCodeGetsTheDefaultStackAndTheLibrarysOwnWorkLess) {
  const std::size_t fallback = defaultStack();
  if (fallback <= 2 * marl::detail::kWorkerStackBytes) {
    GTEST_SKIP() << "the default stack here, " << fallback << " bytes, is not larger";
  }
  for (auto stack : {marl::detail::WorkerStack::kLibrary, marl::detail::WorkerStack::kCallers}) {
    Stacks seen;
    marl::detail::runOnThreads(
        4, [](void* arg) { static_cast<Stacks*>(arg)->see(); }, &seen, stack);
    if (stack == marl::detail::WorkerStack::kLibrary) {
      EXPECT_GE(seen.least.load(), marl::detail::kWorkerStackBytes);
      EXPECT_LT(seen.most.load(), fallback);
    } else {
      EXPECT_GE(seen.least.load(), fallback);
    }
  }
  // A CG fit of 8 columns on 4 threads: its callback sees the default.
  constexpr std::size_t kRows = 100;
  constexpr std::size_t kCount = 8;
  std::vector<double> M(kRows * marl::kDim), Y(kRows * kCount), X(kCount * marl::kDim);
  for (std::size_t i = 0; i < M.size(); ++i) M[i] = static_cast<double>((i * 7919) % 101) - 50.0;
  for (std::size_t i = 0; i < Y.size(); ++i) Y[i] = static_cast<double>((i * 104729) % 89);
  marl::Options options;
  options.threads = 4;
  Stacks seen;
  seen.callerWaits = true;
  ASSERT_EQ(marl::Status::kOk,
            marl::fitLeastSquares(
                M.data(), kRows, Y.data(), kCount, X.data(), nullptr, options,
                [](void* user, std::uint64_t, double) { static_cast<Stacks*>(user)->see(); }, &seen,
                nullptr));
  ASSERT_NE(0u, seen.most.load()) << "no callback on a started thread";
  EXPECT_GE(seen.least.load(), fallback);
}

TEST(Workers, DefaultThreadCountIsTheCpusThisProcessMayRunOn) {
  const std::vector<int> allowed = allowedCpus();
  ASSERT_FALSE(allowed.empty());
  // taskset -c 0, -c 0-1, -c 0-3, every other allowed CPU, and all of them.
  std::vector<int> everyOther;
  for (std::size_t i = 0; i < allowed.size(); i += 2) everyOther.push_back(allowed[i]);
  struct Case {
    const char* label;
    std::vector<int> cpus;
  };
  const Case cases[] = {
      {"one CPU", {allowed.begin(), allowed.begin() + 1}},
      {"two CPUs", {allowed.begin(), allowed.begin() + (allowed.size() >= 2 ? 2 : 1)}},
      {"four CPUs", {allowed.begin(), allowed.begin() + (allowed.size() >= 4 ? 4 : 1)}},
      {"every other CPU", everyOther},
      {"all allowed CPUs", allowed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.cpus.size()), threadsOn(c.cpus)) << c.label;
  }
}

#endif

TEST(Workers, RunsTheWorkOnEveryThreadAskedForTheCallerAmongThem) {
  struct Count {
    std::atomic<unsigned> calls{0};
    std::atomic<unsigned> onCaller{0};
    std::thread::id caller = std::this_thread::get_id();
  };
  for (unsigned threads : {0u, 1u, 2u, 7u}) {
    Count count;
    marl::detail::runOnThreads(
        threads,
        [](void* arg) {
          Count* c = static_cast<Count*>(arg);
          c->calls.fetch_add(1);
          if (std::this_thread::get_id() == c->caller) c->onCaller.fetch_add(1);
        },
        &count);
    // runOnThreads(0) and (1) both run the work once, on the caller.
    EXPECT_EQ(threads > 1 ? threads : 1u, count.calls.load()) << threads << " threads";
    EXPECT_EQ(1u, count.onCaller.load()) << threads << " threads";
  }
}

// Each thread gets its own worker index, 0 on the caller and every one below
// the threads asked for, and the threads started are counted.
TEST(Workers, EachThreadHasItsOwnWorkerIndex) {
  struct Seen {
    std::atomic<unsigned> mask{0};
    std::atomic<unsigned> callerIndex{99};
    std::thread::id caller = std::this_thread::get_id();
  };
  for (unsigned threads : {0u, 1u, 2u, 7u}) {
    Seen seen;
    const std::uint64_t before = marl::detail::threadsStarted();
    marl::detail::runOnThreads(
        threads,
        [](void* arg, unsigned worker) {
          Seen* s = static_cast<Seen*>(arg);
          s->mask.fetch_or(1u << worker);
          if (std::this_thread::get_id() == s->caller) s->callerIndex.store(worker);
        },
        &seen);
    const unsigned n = threads > 1 ? threads : 1u;
    EXPECT_EQ((1u << n) - 1, seen.mask.load()) << threads << " threads";
    EXPECT_EQ(0u, seen.callerIndex.load()) << threads << " threads";
    EXPECT_EQ(n - 1, marl::detail::threadsStarted() - before) << threads << " threads";
  }
}

}  // namespace
