#!/usr/bin/env bash
# Cross-builds marl for aarch64 with g++-aarch64-linux-gnu and runs it under
# qemu-user: the whole CTest suite (GoogleTest is cross-built first from
# Debian's sources in /usr/src/googletest), and the test-problem digest on
# every kernel path the aarch64 build offers, which must be the same text as
# the native x86-64 literal path: bits, passes and evaluations. GCC fuses
# multiply-adds by default on aarch64, so a missing no-contraction flag shows
# here.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/need.sh
need 50-aarch64 cmake ninja aarch64-linux-gnu-g++ aarch64-linux-gnu-objdump qemu-aarch64
root=$(pwd)
native=${MARL_NATIVE_BUILD:?set MARL_NATIVE_BUILD to the built native build directory}
need_native 50-aarch64 "$native"
toolchain=$root/cmake/toolchains/aarch64-linux-gnu.cmake
build=build-aarch64
gtest_build=build-aarch64-gtest
gtest_prefix=$root/$gtest_build/install

if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ] && [ -f /usr/src/googletest/CMakeLists.txt ]; then
  cmake -S /usr/src/googletest -B "$gtest_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=ON
  cmake --build "$gtest_build"
  cmake --install "$gtest_build" >/dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$gtest_prefix" -DMARL_BUILD_BENCHMARKS=OFF
cmake --build "$build"
if [ -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
else
  echo "GoogleTest sources not found: only the problem digest runs on aarch64"
fi

# No fused multiply-add or multiply-subtract instruction in the solver.
fused=$(aarch64-linux-gnu-objdump -d "$build/src/solver/libmarl.a" | grep -cE '\sf(n)?m(add|sub)\s|\sfml[as]\s' || true)
if [ "$fused" != 0 ]; then
  echo "the aarch64 solver library holds $fused fused multiply-add instructions" >&2
  exit 1
fi

run=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
source scripts/lib/digest.sh
compare_digests aarch64 x86-64 "$native/tests/marl-problem-digest" "${run[@]}" "$build/tests/marl-problem-digest"
