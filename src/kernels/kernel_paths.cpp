// Which kernel path a call takes: the list of the build's tables, each
// defined in its path's file, and the choice among them.
//
// The CPU is asked once per call instead of once per process: the library
// keeps no cached answer (the Windows module must have no global
// constructors, which a cached answer or the compiler's own CPU-model
// initialisation would bring), and one query costs little next to a solve.
// The only writable global is the path a caller forced, an atomic pointer
// with a constant initialiser.
#include "kernels/kernels.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#if MARL_X86_KERNELS
#include <cpuid.h>
#endif

namespace marl::detail {

#if MARL_X86_KERNELS
// AVX instructions run only if the CPU has them and the OS saves their
// registers on a context switch: OSXSAVE set, and XCR0 (read with xgetbv)
// enabling the SSE and AVX state (bits 1 and 2) for AVX2, and the opmask,
// upper ZMM and high ZMM state as well (bits 5, 6 and 7) for AVX-512.
//
// Two cpuid instructions and no more: under a hypervisor each one traps and
// costs about a microsecond, a visible part of a small solve. Leaf 1 exists on
// every CPU with SSE2; leaf 7 is read only once leaf 1 reports XSAVE enabled,
// and XSAVE is described by leaf 0xD, so such a CPU has every leaf up to 0xD.
// __get_cpuid_count would ask for the highest leaf (one more cpuid) each time.
unsigned cpuFeatures() {
  unsigned features = kCpuSse2;  // part of x86-64, and of 32-bit builds whose doubles use it
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return features;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  constexpr unsigned kSseAndAvxState = 0x6;
  constexpr unsigned kAvx512State = 0xe0;  // opmask, ZMM0-15 upper halves, ZMM16-31
  if ((xcr0Low & kSseAndAvxState) != kSseAndAvxState) return features;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if ((ebx & bit_AVX2) == 0) return features;
  features |= kCpuAvx2;
  if ((xcr0Low & kAvx512State) == kAvx512State && (ebx & bit_AVX512F) != 0) {
    features |= kCpuAvx512f;
  }
  return features;
}
#elif MARL_NEON_KERNELS
unsigned cpuFeatures() { return kCpuNeon; }
#else
unsigned cpuFeatures() { return 0; }
#endif

namespace {

// Every table of this build, slowest first, as kPathNames orders them.
constexpr const KernelTable* kBuildTables[] = {
    &kLiteralTable,
#if MARL_X86_KERNELS
    &kSse2Table,    &kAvx2Table,
#endif
#if MARL_AVX512_KERNELS
    &kAvx512Table,
#endif
#if MARL_NEON_KERNELS
    &kNeonTable,
#endif
};
constexpr int kBuildTableCount = sizeof kBuildTables / sizeof kBuildTables[0];
static_assert(kBuildTableCount <= KernelTables::kMax, "room for every table");
static_assert(KernelTables::kMax <= kMaxKernelPaths, "a list of tables fits a list of names");

// The path forced for comparisons, or null. std::atomic of a pointer is
// lock-free and constant-initialised here: no constructor runs at load time.
std::atomic<const KernelTable*> forcedTable{nullptr};

}  // namespace

KernelTables builtTables() {
  KernelTables tables{{}, 0};
  for (const KernelTable* table : kBuildTables) tables.table[tables.count++] = table;
  return tables;
}

KernelTables tablesFor(unsigned features) {
  KernelTables tables{{}, 0};
  for (const KernelTable* table : kBuildTables) {
    if (table->runsOn(features)) tables.table[tables.count++] = table;
  }
  return tables;
}

KernelTables availableTables() { return tablesFor(cpuFeatures()); }

const KernelTable& fastestTableFor(unsigned features) {
  const KernelTables tables = tablesFor(features);
  return *tables.table[tables.count - 1];
}

bool knownPathName(const char* name) {
  for (const char* known : kPathNames) {
    if (std::strcmp(name, known) == 0) return true;
  }
  return false;
}

const KernelTable* tableNamed(const char* name, unsigned features) {
  for (const KernelTable* table : kBuildTables) {
    if (std::strcmp(name, table->name) == 0) return table->runsOn(features) ? table : nullptr;
  }
  return nullptr;
}

// Acquire pairs with the release in forceTable; the tables themselves are
// constant, so relaxed would do as well, but the order costs nothing here.
const KernelTable& selectedTable() {
  const KernelTable* forced = forcedTable.load(std::memory_order_acquire);
  return forced != nullptr ? *forced : fastestTableFor(cpuFeatures());
}

void forceTable(const KernelTable* table) { forcedTable.store(table, std::memory_order_release); }

}  // namespace marl::detail

namespace marl {

const char* kernelPath() { return detail::selectedTable().name; }

std::size_t kernelPaths(const char** names, std::size_t capacity) {
  const detail::KernelTables tables = detail::availableTables();
  const std::size_t count = static_cast<std::size_t>(tables.count);
  for (std::size_t n = 0; n < count && n < capacity; ++n) names[n] = tables.table[n]->name;
  return count;
}

std::size_t kernelPathNames(const char** names, std::size_t capacity) {
  constexpr std::size_t count = detail::kPathCount;
  static_assert(count <= kMaxKernelPaths, "room for every name");
  for (std::size_t n = 0; n < count && n < capacity; ++n) names[n] = detail::kPathNames[n];
  return count;
}

Status setKernelPath(const char* name) {
  if (name == nullptr) {
    detail::forceTable(nullptr);
    return Status::kOk;
  }
  if (!detail::knownPathName(name)) return Status::kUnknownKernel;
  const detail::KernelTable* table = detail::tableNamed(name, detail::cpuFeatures());
  if (table == nullptr) return Status::kKernelUnavailable;
  detail::forceTable(table);
  return Status::kOk;
}

}  // namespace marl
