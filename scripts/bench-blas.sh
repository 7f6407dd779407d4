#!/usr/bin/env bash
# marl's fits against Octave on an optimized BLAS: the table of
# docs/performance.md ("Fits against Octave on OpenBLAS").
#
# 1. marl_fit_bench (Google Benchmark, interleaved repetitions, medians): the
#    QR and CG fits on all threads and on one, the normal equations alone,
#    and the multiply+add peak without FMA, each in GFLOP/s.
# 2. bench/octave_fit_table.m in Octave, on Debian's reference BLAS and on
#    OpenBLAS, each on all threads and on one: M\Y against marl_fit's QR, and
#    (M'*M)\(M'*Y) against marl_fit's CG, interleaved, medians.
#
# OpenBLAS is Debian's libopenblas0-pthread, fetched with apt-get download
# and unpacked with dpkg -x into a folder outside the repository (by default
# ~/.cache/marl-bench/openblas, or the folder given), and loaded through
# LD_LIBRARY_PATH for the Octave runs alone: nothing is installed.
#   scripts/bench-blas.sh [OPENBLAS_FOLDER]
#   MARL_BENCH_BUILD=dir REPS=n scripts/bench-blas.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MARL_BENCH_BUILD:-build-bench}
reps=${REPS:-9}
folder=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/marl-bench/openblas}
multiarch=$(gcc -print-multiarch)
openblas=$folder/usr/lib/$multiarch/openblas-pthread

if [ ! -f "$openblas/libblas.so.3" ]; then
  mkdir -p "$folder"
  download=$(mktemp -d)
  (cd "$download" && apt-get download libopenblas0-pthread)
  dpkg -x "$download"/libopenblas0-pthread_*.deb "$folder"
  rm -rf "$download"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target marl_fit_bench marl_fit_octave_mex >/dev/null

json=$(mktemp)
trap 'rm -f "$json"' EXIT
# The fits, the forming and the peak: the table's columns (not the teams of
# threads that do nothing, which marl_fit_bench also times).
"$build/bench/marl_fit_bench" --benchmark_repetitions="$reps" \
  --benchmark_filter='^(Fit|Form|Peak)/' \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null

/usr/bin/python3 - "$json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
median = {}
rate = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"].replace("/real_time", "")
    median[name] = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
    rate[name] = b.get("GFLOP/s", 0.0)
threads = sorted({int(n.split("/")[-1]) for n in median}, reverse=True)
every, one = threads[0], threads[-1]
print(f"marl, medians of {data['benchmarks'][0].get('repetitions', '?')} interleaved repetitions, "
      f"ms (GFLOP/s); peak multiply+add without FMA: {rate.get(f'Peak/{one}', 0):.1f} GFLOP/s "
      f"on one thread, {rate.get(f'Peak/{every}', 0):.1f} on {every}")
print(f"{'m x N':<12}{'qr ' + str(every):>20}{'qr 1':>20}{'cg ' + str(every):>20}{'cg 1':>20}"
      f"{'form ' + str(every):>20}{'form 1':>20}")
shapes = []
for n in median:
    parts = n.split("/")
    if parts[0] == "Form" and parts[1] not in shapes:
        shapes.append(parts[1])
shapes.sort(key=lambda s: tuple(int(v) for v in s.split("x")))
for s in shapes:
    row = f"{s:<12}"
    for name in (f"Fit/qr/{s}/{every}", f"Fit/qr/{s}/{one}", f"Fit/cg/{s}/{every}",
                 f"Fit/cg/{s}/{one}", f"Form/{s}/{every}", f"Form/{s}/{one}"):
        row += f"{median[name]:>11.3f} ({rate[name]:>5.1f})" if name in median else f"{'-':>20}"
    print(row)
PY

modules=$(dirname "$(find "$build/matlab" -maxdepth 1 -name marl_fit.mex -print -quit)")
for blas in reference openblas; do
  for threads in 0 1; do
    count=$threads
    [ "$threads" = 0 ] && count=$(nproc)
    if [ "$blas" = openblas ]; then
      path=$openblas${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    else
      path=${LD_LIBRARY_PATH:-}
    fi
    echo "octave, $blas BLAS:"
    LD_LIBRARY_PATH=$path OPENBLAS_NUM_THREADS=$count OMP_NUM_THREADS=$count \
      octave-cli --no-gui --quiet --no-history \
      --eval "addpath('$modules', 'bench'); octave_fit_table($threads)"
  done
done
