#!/usr/bin/env bash
# Solves the example problem: a least-squares fit of 69 coefficients to 300
# noisy observations (examples/fit). Installs only what this needs on a
# fresh Debian machine (scripts/setup.sh example: a compiler, cmake, ninja,
# Octave with its headers), builds only marl-solve and the Octave module,
# with the tests and benchmarks off (so GoogleTest is not needed), then
#  - marl-solve prints the 69 coefficients on standard output and the run's
#    statistics on standard error;
#  - Octave solves the same problem with x = marl(A, b, c) and with A\b and
#    prints the objective of both.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh example
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMARL_BUILD_TESTS=OFF -DMARL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build --target marl-solve marl_octave_mex
build/src/cli/marl-solve --stats examples/fit/A.txt examples/fit/b.txt "$(cat examples/fit/c.txt)"
octave-cli --no-gui --norc --no-history --eval "addpath('build/matlab', 'matlab'); marl_example"
