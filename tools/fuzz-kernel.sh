#!/usr/bin/env bash
# make fuzz-kernel: builds the libFuzzer harness tests/fuzz/kernel_fuzz.cpp
# over cholesky2, chsolve2 and chinv2 with clang's ASan and UBSan, and runs
# it for SECONDS (default 60; FUZZ_SECONDS=3600 make fuzz-kernel for a long
# run). The corpus grows in build/fuzz/corpus from run to run; an input that
# fails is written to build/fuzz/crash-* and the run fails.
#
#   bash tools/fuzz-kernel.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-${FUZZ_SECONDS:-60}}
out=build/fuzz
mkdir -p "$out/corpus"
cxx=$(command -v clang++-14 || command -v clang++ || true)
[ -n "$cxx" ] || { echo "clang++ is missing; run tools/setup-reliability.sh" >&2; exit 1; }

# The kernel's sources from the library's one source list (src/Makevars):
# the matrix files, less the views, which need R's allocator.
sources=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' src/Makevars | sed -n 's/^NORALIX_SOURCES *= *//p')
kernel=()
for f in $sources; do
  case "$f" in matrix/*) grep -q '#include <R' "src/$f" || kernel+=("src/$f") ;; esac
done
[ "${#kernel[@]}" -gt 0 ] || { echo "no kernel sources found in src/Makevars" >&2; exit 1; }

"$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -fno-omit-frame-pointer -Isrc tests/fuzz/kernel_fuzz.cpp \
  "${kernel[@]}" -o "$out/kernel_fuzz"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
"$out/kernel_fuzz" -max_total_time="$secs" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" >"$out/fuzz.log" 2>&1 || status=$?
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$out/fuzz.log" || true
if [ "$status" != 0 ] || grep -Eq 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)' "$out/fuzz.log"; then
  tail -60 "$out/fuzz.log" >&2
  echo "fuzz-kernel: failed; reproduce with $out/kernel_fuzz $out/crash-..." >&2
  exit 1
fi
echo "fuzz-kernel: clean after $secs s"
