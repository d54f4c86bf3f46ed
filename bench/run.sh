#!/usr/bin/env bash
# Runs every benchmark: bash bench/run.sh quick   (under a minute)
#                       bash bench/run.sh full    (about 11 minutes)
# Results go to build/bench/results/<mode>/.
set -euo pipefail
mode="${1:-quick}"
case "$mode" in quick|full) ;; *) echo "usage: bash bench/run.sh quick|full" >&2; exit 2;; esac
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build/bench"
out="$build/results/$mode"
mkdir -p "$out"

if [ "$(id -u)" = 0 ]; then bash bench/setup.sh; fi

# Compiled as R compiles the package: -O2, no -mfma.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNORALIX_FMA=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_native pass_vs_floor gen_data >/dev/null

rlib="$build/rlib"
mkdir -p "$rlib"
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-test-load --library="$rlib" . >"$build/install.log" 2>&1 ||
  { cat "$build/install.log"; exit 1; }
rm -f src/*.o src/*/*.o src/*.so

if [ "$mode" = quick ]; then
  procs=2; min_time=0.05; filter='(/100000/(10|20|50)$)|(cholesky2|chinv2)'
else
  # The plain pass only at n = 1e5: at 1e6 it would take a third of the run.
  procs=5; min_time=0.2
  filter='^(pass|pass_two|floor_two|floor_four)/|^plain_pass/.*/100000/|^(cholesky2|chinv2)/'
fi
native=()
for i in $(seq 1 "$procs"); do
  f="$out/native_$i.csv"
  "$build/bench/bench_native" --benchmark_filter="$filter" --benchmark_min_time="$min_time" \
    --benchmark_out="$f" --benchmark_out_format=csv >/dev/null
  native+=("$f")
done
Rscript --vanilla bench/summarise.R "$out" "${native[@]}" | tee "$out/native.txt"

# The pass against the floor with the kernels taking turns in one process.
if [ "$mode" = quick ]; then
  "$build/bench/pass_vs_floor" 3 1e5 | tee "$out/pass_vs_floor.txt"
else
  "$build/bench/pass_vs_floor" 9 1e5 1e6 | tee "$out/pass_vs_floor.txt"
fi

R_LIBS="$rlib" Rscript --vanilla bench/fit_bench.R "$mode" "$build/bench/gen_data" "$out" |
  tee "$out/fits.txt"
rm -f "$out"/data_*.bin
echo "results in $out"

# The R interface and the diagnostics, each against the fit: interface
# overhead and peak memory at n = 1e6, every diagnostic as a ratio to the fit,
# many small strata, and the curves of a fit with 10 strata.
if [ "$mode" = quick ]; then
  r_n=1e5; strata_runs=("2e4 1e4"); curves_n=1e5
else
  r_n=1e6; strata_runs=("2e5 1e5" "1e6 5e5"); curves_n=1e6
fi
R_LIBS="$rlib" Rscript --vanilla bench/r_interface.R "$r_n" 10 5 | tee "$out/r_interface.txt"
R_LIBS="$rlib" Rscript --vanilla bench/diagnostics_bench.R "$r_n" 10 | tee "$out/diagnostics.txt"
for args in "${strata_runs[@]}"; do
  # shellcheck disable=SC2086
  R_LIBS="$rlib" Rscript --vanilla bench/strata_bench.R $args | tee -a "$out/strata.txt"
done
R_LIBS="$rlib" Rscript --vanilla bench/curves_bench.R "$curves_n" 10 | tee "$out/curves.txt"
