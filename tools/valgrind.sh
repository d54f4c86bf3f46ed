#!/usr/bin/env bash
# make valgrind: the R tests of the native routines (tests/testthat/
# test-coxfit6*.R, which include the boundary fuzzer, and the companion's
# boundary fuzzer test-counting-fuzz.R) and the protection check, each in R
# under valgrind's memcheck; then the interrupt checks of both libraries
# with the interrupted child under memcheck. Passes when every test passes,
# memcheck finds no error and no block is definitely lost.
#
#   bash tools/valgrind.sh [LIBRARY]     (default build/rlib, the ordinary build)
# Environment: NORALIX_FUZZ_CALLS (random fuzz cases, default here 1000).
. "$(dirname "$0")/lib.sh"
lib=$(package_library "${1:-}")
out=build/valgrind
mkdir -p "$out"
need R tools/setup.sh
need valgrind tools/setup-reliability.sh

failed=0
under_memcheck() {
  local name=$1 status=0
  shift
  step "$name under valgrind"
  R -d "$(memcheck_command "$out/$name.memcheck.log" --track-origins=yes)" --vanilla --no-echo "$@" 2>&1 |
    tee "$out/$name.log" || status=$?
  memcheck_verdict "$out/$name.memcheck.log" || failed=1
  if [ "$status" != 0 ]; then
    echo "$name: R exited with a failure under valgrind" >&2
    failed=1
  fi
}

# The verdict must see a fault where there is one: a read past the end of
# a vector and a lost block, in a throw-away library.
step "self-test: a deliberate overrun and leak must be reported"
build_faults "$out/selftest"
R -d "$(memcheck_command "$out/selftest/memcheck.log")" --vanilla --no-echo \
  -e "dyn.load('$out/selftest/faults.so'); invisible(.Call('noralix_selftest_overrun', as.double(1:100)))
      invisible(.Call('noralix_selftest_leak', 4096L))" >"$out/selftest/run.log" 2>&1 || true
verdict=$(memcheck_verdict "$out/selftest/memcheck.log" 2>&1) &&
  die "the memcheck verdict passed a run with a deliberate overrun and leak: $verdict"
for fault in "errors" "bytes definitely lost"; do
  grep -q "$fault" <<<"$verdict" || die "the memcheck verdict missed the deliberate fault ($fault): $verdict"
done

NORALIX_FUZZ_CALLS=${NORALIX_FUZZ_CALLS:-1000} NORALIX_FUZZ_TIME_LIMIT=${NORALIX_FUZZ_TIME_LIMIT:-120} \
  under_memcheck coxfit6-tests -f tools/run-tests.R --args "$lib" '^(coxfit6|counting-fuzz)'
under_memcheck protect -f tools/protect.R --args "$lib"
for engine in "" --counting; do
  step "interrupt check ${engine:-(coxfit6)} with the child under valgrind"
  Rscript --vanilla tools/interrupt.R "$lib" --valgrind $engine || failed=1
done

[ "$failed" = 0 ] || die "valgrind: failed"
echo "valgrind: clean"
