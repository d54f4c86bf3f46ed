#!/usr/bin/env bash
# make fuzz-counting: builds the libFuzzer harness tests/fuzz/counting_fuzz.cpp
# over the .Call boundary of the companion library (every routine it
# registers, with R embedded) from the companion's own source list, with
# clang's ASan and UBSan and R_alloc made a heap block of its own (see the
# harness), and runs it for SECONDS (default 60). It starts from the seeds in
# tests/fuzz/counting_seeds, inputs that pass the checks of each routine, so
# that a short run on a fresh clone spends its time behind them; the corpus
# grows in build/fuzz-counting/corpus. An input that fails is written to
# build/fuzz-counting/crash-* and the run fails. After a change of the
# routines, a run with "seeds" in place of SECONDS, after a long run has
# grown the corpus, replaces the seeds by up to eight of its inputs per
# routine that got past every check, the longest first; a routine with
# fewer keeps earlier seeds of its own up to eight.
#
#   bash tools/fuzz-counting.sh [SECONDS | seeds]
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
[ -d tests/fuzz/counting_seeds ] || die "the seeds tests/fuzz/counting_seeds are missing"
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
seeds=tests/fuzz/counting_seeds
if [ "$secs" = seeds ]; then
  picked=$out/picked
  rm -rf "$picked" && mkdir -p "$picked"
  # one process runs every input once and says what each called
  (cd "$out/corpus" && ls -S) >"$out/by_size"
  (cd "$out/corpus" && NORALIX_FUZZ_REPORT=1 xargs -a ../by_size ../counting_fuzz 2>&1) |
    sed -n 's/^counting_fuzz: input \([a-z_0-9]*\) \([a-z]*\)$/\1 \2/p' >"$out/outcomes"
  paste -d ' ' "$out/by_size" "$out/outcomes" | while read -r f routine outcome; do
    [ "$outcome" = returned ] || continue
    mkdir -p "$picked/$routine"
    [ "$(ls "$picked/$routine" | wc -l)" -lt 8 ] && cp "$out/corpus/$f" "$picked/$routine/"
  done
  old=$out/old_seeds
  rm -rf "$old" && cp -r "$seeds" "$old"
  rm -rf "$seeds" && mkdir -p "$seeds"
  for d in "$picked"/*/; do
    [ -d "$d" ] || continue
    for f in "$d"*; do cp "$f" "$seeds/$(basename "$d")-$(basename "$f" | cut -c1-12)"; done
  done
  # A routine with fewer than eight inputs from the corpus keeps seeds it
  # had, up to eight: seeds that reached past its checks before are not
  # lost because the corpus holds none of its own.
  for f in "$old"/*; do
    [ -e "$f" ] || continue
    routine=$(basename "$f" | sed 's/-[0-9a-f]*$//')
    [ "$(ls "$seeds" | grep -c "^$routine-")" -lt 8 ] && cp "$f" "$seeds/"
  done
  echo "fuzz-counting: $(ls "$seeds" | wc -l) seeds in $seeds"
  exit 0
fi
status=0
"$out/counting_fuzz" -max_total_time="$secs" -timeout=20 -max_len=2048 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" tests/fuzz/counting_seeds >"$out/fuzz.log" 2>&1 || status=$?
grep -E '^(counting_fuzz|Done|stat::number_of_executed_units|stat::new_units_added)' "$out/fuzz.log" || true
if [ "$status" != 0 ] || [ -n "$(sanitizer_reports "$out/fuzz.log")" ]; then
  tail -60 "$out/fuzz.log" >&2
  die "fuzz-counting: failed; reproduce with $out/counting_fuzz $out/crash-..."
fi
echo "fuzz-counting: clean after $secs s (${#sources[@]} sources of the companion)"
