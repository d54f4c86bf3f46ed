#!/usr/bin/env bash
# make fuzz-kernel: builds the libFuzzer harness tests/fuzz/kernel_fuzz.cpp
# over cholesky2, chsolve2 and chinv2 with clang's ASan and UBSan, both the
# kernel of Noralix and the companion library's copies of it, and runs it
# for SECONDS (default 60; FUZZ_SECONDS=3600 make fuzz-kernel for a long
# run). The corpus grows in build/fuzz/corpus from run to run; an input that
# fails is written to build/fuzz/crash-* and the run fails.
#
#   bash tools/fuzz-kernel.sh [SECONDS]
. "$(dirname "$0")/lib.sh"
secs=${1:-${FUZZ_SECONDS:-60}}
out=build/fuzz
mkdir -p "$out/corpus" "$out/obj"
cxx=$(first_command clang++-14 clang++) || die "clang++ is missing; run tools/setup-reliability.sh"
sanitizers=address,undefined
cxxflags=(-std=c++17 -g -O1 -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Isrc)

# The kernel's sources from the one source list of each library
# (src/Makevars), less those that reach R (the views, which need R's
# allocator): Noralix's matrix files, and the companion's copies.
kernel=()
for f in $(makevars_sources NORALIX); do
  case "$f" in matrix/*) reaches_r "src/$f" || kernel+=("src/$f") ;; esac
done
companion=()
for f in $(makevars_sources NORALIX_COUNTING); do
  case "$f" in counting/kernel_*) reaches_r "src/$f" || companion+=("src/$f") ;; esac
done
[ "${#kernel[@]}" -gt 0 ] || die "no kernel sources of Noralix found in src/Makevars"
[ "${#companion[@]}" -gt 0 ] || die "no kernel copies of the companion found in src/Makevars"

# The companion's copies define the same C names as the kernel; compiled on
# their own with the routines renamed, both link into one harness.
objects=()
for f in "${companion[@]}"; do
  o="$out/obj/$(basename "$f" .cpp).o"
  "$cxx" "${cxxflags[@]}" -fsanitize=fuzzer-no-link,$sanitizers \
    -Dcholesky2=companion_cholesky2 -Dchsolve2=companion_chsolve2 -Dchinv2=companion_chinv2 \
    -c "$f" -o "$o"
  objects+=("$o")
done
"$cxx" "${cxxflags[@]}" -fsanitize=fuzzer,$sanitizers -DNORALIX_FUZZ_COMPANION -Itests/native \
  tests/fuzz/kernel_fuzz.cpp tests/native/support.cpp "${kernel[@]}" "${objects[@]}" -o "$out/kernel_fuzz"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
"$out/kernel_fuzz" -max_total_time="$secs" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" >"$out/fuzz.log" 2>&1 || status=$?
grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$out/fuzz.log" || true
if [ "$status" != 0 ] || [ -n "$(sanitizer_reports "$out/fuzz.log")" ]; then
  tail -60 "$out/fuzz.log" >&2
  die "fuzz-kernel: failed; reproduce with $out/kernel_fuzz $out/crash-..."
fi
echo "fuzz-kernel: clean after $secs s (${#kernel[@]} kernel sources of Noralix, ${#companion[@]} copies in the companion)"
