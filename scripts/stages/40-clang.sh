#!/usr/bin/env bash
# Builds marl with clang++ in build-clang and runs the whole CTest suite there;
# then checks that the test-problem digest, on every kernel path the clang
# build offers, is the same text as the g++ build's literal path. Clang
# contracts a*b+c into a fused multiply-add by default, so this is where a
# target that misses the project's floating-point flags would show.
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${MARL_NATIVE_BUILD:?set MARL_NATIVE_BUILD to the built native build directory}
build=build-clang

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMARL_BUILD_BENCHMARKS=OFF
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The kernel paths a digest program offers: the names that --paths prints, one
# a line, or just "literal" for a program without the option.
paths_of() {
  local out
  if out=$("$@" --paths 2>/dev/null) && [ -n "$out" ] && ! grep -qv '^[A-Za-z0-9_.-]*$' <<<"$out"; then
    echo "$out"
  else
    echo literal
  fi
}
# The digest of one path; the literal one of a program without --path is its
# plain output.
digest() {
  local path=$1; shift
  if [ "$(paths_of "$@")" = literal ]; then "$@"; else "$@" --path "$path"; fi
}

reference=$(mktemp)
trap 'rm -f "$reference"' EXIT
digest literal "$native/tests/marl-problem-digest" >"$reference"
status=0
for path in $(paths_of "$build/tests/marl-problem-digest"); do
  if digest "$path" "$build/tests/marl-problem-digest" | cmp -s - "$reference"; then
    echo "clang++ digest, path $path: identical to the g++ literal path"
  else
    echo "clang++ digest, path $path: differs from the g++ literal path" >&2
    digest "$path" "$build/tests/marl-problem-digest" | diff "$reference" - | cut -c1-200 | head -20 >&2 || true
    status=1
  fi
done
exit $status
