#!/usr/bin/env bash
# The whole CTest suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan, clang), every finding fatal, but for the few tests of
# packaging named below; then the concurrency test, the tests of the batch,
# fit and QR entries and those of the normal equations' threads under
# ThreadSanitizer (build-tsan). No suppressions.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/need.sh
need 60-sanitizers cmake ninja clang clang++

# Floating-point division by zero and NaN or infinite results are defined by
# IEEE 754 and used on purpose (0/0 in the update coefficient, 1e-5/Inf for
# the first step), and clang's -fsanitize=undefined does not check them.
asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMARL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="$asan_flags" -DCMAKE_CXX_FLAGS="$asan_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-asan
# Left out, as they test what a sanitized build cannot be: the installed
# package used from a project built without the sanitizers, the dynamic
# symbol table of marl.mexa64 (the sanitizers add their own imports), and the
# module loaded into Octave, by its own tests and by the self-test (its
# runtime would have to come first in a process that is not built with it).
not_under_asan='^(install\.find_package|gateway\.mexa64\.symbols|gateway\.octave\..*|release\.selftest\.octave)$'
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -E "$not_under_asan"

tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMARL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS="$tsan_flags" -DCMAKE_CXX_FLAGS="$tsan_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-tsan --target marl_hardening_tests marl_solver_tests marl_kernel_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build-tsan/tests/hardening/marl_hardening_tests --gtest_filter='Concurrency.*'
# The batch and fit entries on 1, 3 and all threads, over the problem set,
# and every test of the QR fit, whose factor and reports run on threads
# (QrBits.IndependentOfThreadsAndGrouping on 1, 2, 5 and all threads,
# Shapes/QrEntry.* through every entry on 1, 3 and all threads).
tsan_filter='Batch*:Fit/*:Qr*:*/Qr*'
# A filter that matches none of the threaded tests would pass with nothing
# checked: each of their suites must be among those it selects.
listed=$(build-tsan/tests/marl_solver_tests --gtest_list_tests --gtest_filter="$tsan_filter")
for suite in Batch/EveryMode. Fit/EveryFit. QrBits. Shapes/QrEntry.; do
  if ! grep -qx "$suite" <<<"$listed"; then
    echo "60-sanitizers: the ThreadSanitizer filter $tsan_filter selects no test of $suite" >&2
    exit 1
  fi
done
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build-tsan/tests/marl_solver_tests --gtest_filter="$tsan_filter"
# The normal equations split among 3 and 15 threads, unpaced and paced so
# tightly that the threads wait for each other at every block of rows.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  build-tsan/tests/kernels/marl_kernel_tests --gtest_filter='NormalPaths.*'
