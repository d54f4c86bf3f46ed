#!/usr/bin/env bash
# make valgrind: the R tests of the native routine (tests/testthat/
# test-coxfit6*.R, which include the boundary fuzzer) and the protection
# check, each in R under valgrind's memcheck. Passes when every test passes,
# memcheck finds no error and no block is definitely lost. Blocks only
# possibly lost are not counted as errors: the progress thread of the test
# reporter leaves its thread-local block in that state at exit, by chance.
#
#   bash tools/valgrind.sh [LIBRARY]     (default build/rlib, the ordinary build)
# Environment: NORALIX_FUZZ_CALLS (random fuzz cases, default here 1000).
set -euo pipefail
cd "$(dirname "$0")/.."
lib=${1:-build/rlib}
out=build/valgrind
mkdir -p "$out"
vg="valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=1 --track-origins=yes"

# Reads one memcheck log; prints what is wrong with it, if anything.
judge() {
  local log=$1 errors lost
  errors=$(grep -Eo 'ERROR SUMMARY: [0-9,]+ errors' "$log" | tail -1 | grep -Eo '[0-9,]+' | head -1 | tr -d ,)
  lost=$(grep -Eo 'definitely lost: [0-9,]+ bytes' "$log" | tail -1 | grep -Eo '[0-9,]+' | head -1 | tr -d ,)
  [ -n "$errors" ] || { echo "no memcheck summary in $log"; return; }
  [ "$errors" = 0 ] || echo "memcheck: $errors errors (see $log)"
  [ "${lost:-0}" = 0 ] || echo "memcheck: $lost bytes definitely lost (see $log)"
}

failed=0
run() {
  local name=$1; shift
  echo "== $name under valgrind"
  local status=0
  R -d "$vg --log-file=$out/$name.memcheck.log" --vanilla --no-echo "$@" 2>&1 | tee "$out/$name.log" ||
    status=$?
    local verdict
  verdict=$(judge "$out/$name.memcheck.log")
  grep -E 'ERROR SUMMARY|definitely lost' "$out/$name.memcheck.log" | tail -2
  if [ "$status" != 0 ] || [ -n "$verdict" ]; then
    [ -z "$verdict" ] || echo "$verdict" >&2
    [ "$status" = 0 ] || echo "$name: R exited with a failure under valgrind" >&2
    failed=1
  fi
}

NORALIX_FUZZ_CALLS=${NORALIX_FUZZ_CALLS:-1000} NORALIX_FUZZ_TIME_LIMIT=${NORALIX_FUZZ_TIME_LIMIT:-120} \
  run coxfit6-tests -f tools/run-tests.R --args "$lib" '^(coxfit6|counting-fuzz)'
run protect -f tools/protect.R --args "$lib"

[ "$failed" = 0 ] || { echo "valgrind: failed" >&2; exit 1; }
echo "valgrind: clean"
