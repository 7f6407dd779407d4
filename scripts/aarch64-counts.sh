#!/usr/bin/env bash
# Counts the instructions that one call of each aarch64 kernel executes, by
# class, under qemu-user: the NEON objective (forward and backward sweeps),
# pair and product against the literal objectiveAlongRay and matVec. qemu
# cannot time the code, but these counts, against a core's published widths,
# estimate what the NEON path gains on hardware (docs/platforms.md).
#   scripts/aarch64-counts.sh            uses build-aarch64 (the aarch64 stage's build)
#   MARL_AARCH64_BUILD=dir CALLS=n scripts/aarch64-counts.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MARL_AARCH64_BUILD:-build-aarch64}
calls=${CALLS:-20}
if [ ! -f "$build/src/libmarl.a" ] || [ ! -f "$build/src/libmarl_test_problems.a" ]; then
  echo "no aarch64 build in $build: run scripts/stages/50-aarch64.sh first" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each kernel CALLS times on the low-condition fit; the literal objective
# calls matVec and dot, whose counts are added to it.
cat >"$work/counts.cpp" <<'EOF'
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernels/kernels.h"
#include "marl/solver.h"
#include "problems.h"

volatile double sink;

int main(int argc, char** argv) {
  const int calls = std::atoi(argv[1]);
  const marl::test::TestProblem p = marl::test::testProblems()[0];
  std::vector<double> storage(marl::detail::kPanelDoubles + marl::detail::kPanelWidth);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(storage.data());
  double* panels = storage.data() + ((64 - start % 64) % 64) / sizeof(double);
  const marl::detail::KernelTable& neon = marl::detail::kNeonTable;
  neon.arrange(p.A.data(), p.b.data(), panels);
  std::vector<double> x(marl::kDim), d(marl::kDim), g(marl::detail::kPanelOutputs);
  for (int k = 0; k < marl::kDim; ++k) {
    x[k] = 0.01 * (k % 7);
    d[k] = p.b[k];
  }
  double acc = 0.0;
  for (int i = 0; i < calls; ++i) {
    acc += neon.objective(panels, p.c, x.data(), d.data(), 1e-3, i % 2 != 0);
    double f1, f2;
    neon.objectivePair(panels, p.c, x.data(), d.data(), 1e-3, 2e-3, &f1, &f2,
                                      false);
    neon.product(panels, x.data(), g.data(), false);
    acc += f1 + f2 + g[0];
    acc += marl::objectiveAlongRay(p.A.data(), p.b.data(), p.c, x.data(), d.data(), 1e-3);
  }
  sink = acc;
  return 0;
}
EOF
aarch64-linux-gnu-g++ -O3 -std=c++17 -ffp-contract=off -static -Iinclude -Isrc -Isrc/problems \
  "$work/counts.cpp" "$build/src/libmarl_test_problems.a" "$build/src/libmarl.a" \
  -o "$work/counts"
qemu-aarch64 -d in_asm,exec,nochain -D "$work/trace" "$work/counts" "$calls"

python3 - "$work/trace" "$calls" <<'PY'
import collections, re, sys

calls = int(sys.argv[2])
blocks = {}      # start address of a translated block -> its instructions
executed = collections.Counter()  # (start address, symbol) -> executions
current = None
with open(sys.argv[1]) as trace:
    for line in trace:
        if line.startswith("IN:"):
            current = None
            continue
        m = re.match(r"0x([0-9a-f]+):\s+[0-9a-f]+\s+(\S+)\s*(.*)", line)
        if m:
            if current is None:
                current = int(m.group(1), 16)
                blocks[current] = []
            blocks[current].append((m.group(2), m.group(3)))
            continue
        m = re.match(r"Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/[0-9a-f]+/[0-9a-f]+\]\s*(\S*)", line)
        if m:
            executed[(int(m.group(1), 16), m.group(2))] += 1

def kind(op, args):
    vector = ".2d" in args or re.search(r"\bq\d+", args)
    if op in ("fmul", "fadd", "fsub"):
        return ("two-lane " if ".2d" in args else "scalar ") + op
    if op == "ld1r":
        return "broadcasts"
    if op.startswith("ld"):
        return "loads (128-bit)" if vector else "loads (other)"
    if op.startswith("st"):
        return "stores"
    return None

per = collections.defaultdict(collections.Counter)
for (start, symbol), n in executed.items():
    for op, args in blocks.get(start, []):
        per[symbol]["instructions"] += n
        k = kind(op, args)
        if k:
            per[symbol][k] += n

def pick(*fragments):
    total = collections.Counter()
    for symbol, c in per.items():
        if all(f in symbol for f in fragments):
            total.update(c)
    return total

rows = [
    ("literal objectiveAlongRay", pick("objectiveAlongRay") + pick("6matVec") + pick("3dot")),
    ("neon objective", pick("NeonVector", "9objectiveE")),
    ("neon objectivePair", pick("NeonVector", "13objectivePairE")),
    ("neon product", pick("NeonVector", "7productE")),
]
keys = ["instructions", "two-lane fmul", "two-lane fadd", "scalar fmul", "scalar fadd",
        "loads (128-bit)", "broadcasts", "loads (other)", "stores"]
print(f"instructions per call, mean of {calls} calls (the literal objective with its matVec and dot)")
print(f"{'':28}" + "".join(f"{k:>17}" for k in keys))
for name, c in rows:
    print(f"{name:28}" + "".join(f"{c[k] / calls:17.0f}" for k in keys))
PY
