// The worker threads of the batch entries: how many the default takes, and
// that runOnThreads runs the work on as many threads as asked.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__linux__)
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
