#!/usr/bin/env bash
# Draws a convergence plot, the objective after every pass on a log scale,
# from what `marl-solve --trace` writes to standard error
# ("pass <n> objective <value>" per pass).
#
#   scripts/plot_convergence.sh [A.txt b.txt c [OUT.png]]
#
# With no arguments: the example fit (examples/fit) into
# docs/convergence.png. Needs gnuplot (scripts/setup.sh plot) and a built
# marl-solve: build/src/cli/marl-solve, or the program named by MARL_SOLVE.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  set -- examples/fit/A.txt examples/fit/b.txt "$(tr -d '\r\n' <examples/fit/c.txt)" \
         docs/convergence.png
fi
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: scripts/plot_convergence.sh [A.txt b.txt c [OUT.png]]" >&2
  exit 2
fi
A=$1 b=$2 c=$3 out=${4:-convergence.png}
solve=${MARL_SOLVE:-build/src/cli/marl-solve}
if ! command -v gnuplot >/dev/null; then
  echo "plot_convergence: needs gnuplot (scripts/setup.sh plot installs it)" >&2
  exit 1
fi
if [ ! -x "$solve" ]; then
  echo "plot_convergence: no marl-solve at $solve; build it (cmake --build build --target marl-solve) or set MARL_SOLVE" >&2
  exit 1
fi

trace=$(mktemp)
script=$(mktemp)
trap 'rm -f "$trace" "$script"' EXIT
# The trace goes to standard error; x (standard output) is not needed here.
if ! "$solve" --trace "$A" "$b" "$c" 2>"$trace" >/dev/null; then
  cat "$trace" >&2
  exit 1
fi
passes=$(grep -c '^pass ' "$trace" || true)
if [ "$passes" -eq 0 ]; then
  echo "plot_convergence: marl-solve wrote no trace" >&2
  exit 1
fi

# The file names reach gnuplot as the script's arguments (ARG1, ARG2), never
# spliced into its commands, so no name can change what gnuplot does.
cat >"$script" <<'GP'
set terminal pngcairo size 800,500 font ",11"
set output ARG2
set title "marl: objective after each conjugate-gradient pass"
set xlabel "pass"
set ylabel "f(x) = 0.5(x'Ax + c) - b'x"
set logscale y
set format y "10^{%L}"
set grid
set key top right
# Beside the objective, its distance to the last pass's value, which shows
# how the last passes still close in (the last point, zero, is left out).
stats ARG1 using 4 nooutput
last = STATS_min
plot ARG1 using 2:4 title "objective" with linespoints pointtype 7 pointsize 0.8 linewidth 2, \
     ARG1 using 2:($4 - last > 0 ? $4 - last : NaN) title "objective - final objective" \
       with linespoints pointtype 6 pointsize 0.8 linewidth 1 dashtype 2
GP
gnuplot -c "$script" "$trace" "$out"
echo "plot_convergence: $passes passes -> $out"
