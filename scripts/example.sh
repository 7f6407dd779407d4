#!/usr/bin/env bash
# Solves the example problem: a least-squares fit of 69 coefficients to 300
# noisy observations (examples/fit). Installs what the build needs on a fresh
# Debian machine, builds marl-solve, prints the 69 coefficients it finds on
# standard output and the run's statistics on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target marl-solve
build/src/cli/marl-solve --stats examples/fit/A.txt examples/fit/b.txt "$(cat examples/fit/c.txt)"
