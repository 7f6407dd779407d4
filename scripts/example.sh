#!/usr/bin/env bash
# Solves the example problem: a least-squares fit of 69 coefficients to 300
# noisy observations (examples/fit). Installs what the build needs on a fresh
# Debian machine and builds marl-solve and the Octave module; then
#  - marl-solve prints the 69 coefficients on standard output and the run's
#    statistics on standard error;
#  - Octave solves the same problem with x = marl(A, b, c) and with A\b and
#    prints the objective of both.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target marl-solve marl_octave_mex
build/src/cli/marl-solve --stats examples/fit/A.txt examples/fit/b.txt "$(cat examples/fit/c.txt)"
octave-cli --no-gui --norc --eval "addpath('build/matlab', 'matlab'); marl_example"
