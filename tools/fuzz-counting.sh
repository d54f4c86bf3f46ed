#!/usr/bin/env bash
# make fuzz-counting: builds the libFuzzer harness tests/fuzz/counting_fuzz.cpp
# over the .Call boundary of the companion library (every routine it
# registers, with R embedded) from the companion's own source list, with
# clang's ASan and UBSan and R_alloc made a heap block of its own (see the
# harness), and runs it for SECONDS (default 60). The corpus
# grows in build/fuzz-counting/corpus; an input that fails is written to
# build/fuzz-counting/crash-* and the run fails.
#
#   bash tools/fuzz-counting.sh [SECONDS]
. "$(dirname "$0")/lib.sh"
secs=${1:-${FUZZ_SECONDS:-60}}
out=build/fuzz-counting
mkdir -p "$out/corpus" "$out/obj"
cxx=$(first_command clang++-14 clang++) || die "clang++ is missing; run tools/setup-reliability.sh"
need R tools/setup.sh
sanitizers=address,undefined
r_home=$(R RHOME)
read -r -a r_cppflags <<<"$(R CMD config --cppflags)"
read -r -a r_ldflags <<<"$(R CMD config --ldflags)"
cxxflags=(-std=c++17 -g -O1 -fno-sanitize-recover=undefined -fno-omit-frame-pointer
  -DR_NO_REMAP -Isrc "${r_cppflags[@]}")

sources=()
for f in $(makevars_sources NORALIX_COUNTING); do
  sources+=("src/$f")
done
objects=()
for f in "${sources[@]}"; do
  o="$out/obj/$(basename "$f" .cpp).o"
  "$cxx" "${cxxflags[@]}" -fsanitize=fuzzer-no-link,$sanitizers -DR_alloc=fuzz_alloc \
    -c "$f" -o "$o"
  objects+=("$o")
done
"$cxx" "${cxxflags[@]}" -fsanitize=fuzzer,$sanitizers -DNORALIX_R_HOME="\"$r_home\"" \
  tests/fuzz/counting_fuzz.cpp "${objects[@]}" "${r_ldflags[@]}" \
  -Wl,-rpath,"$r_home/lib" -o "$out/counting_fuzz"

export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
"$out/counting_fuzz" -max_total_time="$secs" -timeout=20 -max_len=2048 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" >"$out/fuzz.log" 2>&1 || status=$?
grep -E '^(counting_fuzz|Done|stat::number_of_executed_units|stat::new_units_added)' "$out/fuzz.log" || true
if [ "$status" != 0 ] || [ -n "$(sanitizer_reports "$out/fuzz.log")" ]; then
  tail -60 "$out/fuzz.log" >&2
  die "fuzz-counting: failed; reproduce with $out/counting_fuzz $out/crash-..."
fi
echo "fuzz-counting: clean after $secs s (${#sources[@]} sources of the companion)"
