#!/usr/bin/env bash
# make protect: tools/protect.R against the package in LIBRARY (default
# build/rlib), failing on a wrong result and on any protection-stack message
# R writes to standard error. First shows, with a deliberately unbalanced
# routine, that R does report such a message in this set-up.
#
#   bash tools/protect.sh [LIBRARY]
# With R_PRELOAD set (the ASan runtime, from tools/sanitize.sh), R runs
# with it preloaded.
. "$(dirname "$0")/lib.sh"
need Rscript tools/setup.sh
lib=$(package_library "${1:-}")
out=build/protect
mkdir -p "$out"
pattern='stack imbalance|protection stack overflow|unprotect_ptr|unprotect\(\): only'

build_faults "$out/selftest"
# Called the way tools/protect.R calls the fit: inside tryCatch, in a closure.
run_r -e "invisible(compiler::enableJIT(0)); dyn.load('$out/selftest/faults.so')
  f <- function() tryCatch({ gctorture(TRUE); r <- .Call('noralix_selftest_imbalance', 1); gctorture(FALSE); r },
                           error = function(e) gctorture(FALSE))
  invisible(f())" \
  >"$out/selftest/run.log" 2>&1 || true
if ! grep -Eq "$pattern" "$out/selftest/run.log"; then
  cat "$out/selftest/run.log" >&2
  die "R did not report a deliberate stack imbalance; the check would see none"
fi

status=0
run_r tools/protect.R "$lib" 2>"$out/stderr.log" || status=$?
cat "$out/stderr.log" >&2
if grep -Eq "$pattern" "$out/stderr.log"; then
  echo "protect: R reported an unbalanced protection stack" >&2
  status=1
fi
exit "$status"
