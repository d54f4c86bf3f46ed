#!/usr/bin/env bash
# make sanitize: the package and the native tests built with gcc's
# AddressSanitizer and UndefinedBehaviorSanitizer, the whole R test suite
# run with the ASan runtime preloaded into R, then ctest. Fails on a failing
# test and on any sanitizer report, even one that let the process go on.
#
# Environment: JOBS (parallel jobs, default nproc), NORALIX_FUZZ_CALLS
# (random fuzz cases in the R suite, default here 6000).
. "$(dirname "$0")/lib.sh"
out=$root/build/asan
lib=$root/build/rlib-asan
native=$root/build/native-asan
flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$out" "$lib"
need R tools/setup.sh
need cmake tools/setup.sh

libasan=$(gcc -print-file-name=libasan.so)
[ -e "$libasan" ] || die "gcc's ASan runtime is missing ($libasan); run tools/setup-reliability.sh"

export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs a command with its output shown and kept in LOG; fails when the
# command fails or the log holds a sanitizer report.
sanitized() {
  local what=$1 log=$2 status=0 found
  shift 2
  "$@" 2>&1 | tee "$log" || status=$?
  found=$(sanitizer_reports "$log")
  if [ -n "$found" ]; then
    echo "sanitizer reports in $what:" >&2
    echo "$found" >&2
    status=1
  fi
  return "$status"
}

# The package is built from a copy of the sources, so that no instrumented
# object file is left in src/ for an ordinary build to pick up. Both
# libraries are C++17 (CXX_STD in src/Makevars), so R compiles them with
# CXX17; the default compiler is set to the same standard.
pkg=$out/pkg
rm -rf "$pkg" && mkdir -p "$pkg"
tar --exclude='*.o' --exclude='*.so' -cf - DESCRIPTION NAMESPACE $(ls -d R src man data inst 2>/dev/null) |
  tar -xf - -C "$pkg"
cat >"$out/Makevars" <<EOM
CC = gcc $flags
CFLAGS = -g -O1
CXX = g++ -std=gnu++17 $flags
CXXFLAGS = -g -O1
CXX17 = g++ $flags
CXX17FLAGS = -g -O1
EOM
step "building the package with sanitizers into $lib"
quietly "$out/install.log" env R_MAKEVARS_USER="$out/Makevars" MAKEFLAGS=-j"$jobs" \
  R CMD INSTALL --no-test-load --preclean --library="$lib" "$pkg"
for so in Noralix NoralixCounting; do
  nm -D "$lib/Noralix/libs/$so.so" | grep -q __asan_init || die "$so.so is not instrumented"
done
grep -q -- '-std=gnu++17' "$out/install.log" || die "the sanitizer build did not compile as C++17"

# The set-up must see a fault where there is one: an overrun and a signed
# overflow in a throw-away library built the same way.
step "self-test: a deliberate overrun and overflow must be reported"
self=$out/selftest
build_faults "$self" "$out/Makevars"
for fault in overrun overflow; do
  LD_PRELOAD=$libasan Rscript --vanilla -e "dyn.load('$self/faults.so'); invisible(.Call('noralix_selftest_$fault', if ('$fault' == 'overrun') as.double(1:100) else 5L))" \
    >"$self/$fault.log" 2>&1 || true
  if [ -z "$(sanitizer_reports "$self/$fault.log")" ]; then
    cat "$self/$fault.log" >&2
    die "the sanitizer set-up did not report a deliberate $fault"
  fi
done

step "R test suite under ASan/UBSan"
if ! sanitized "the R tests" "$out/r-tests.log" env NORALIX_FUZZ_CALLS="${NORALIX_FUZZ_CALLS:-6000}" \
     NORALIX_FUZZ_TRACE="$out/fuzz-case.txt" LD_PRELOAD="$libasan" Rscript --vanilla tools/run-tests.R "$lib"; then
  [ -s "$out/fuzz-case.txt" ] && echo "last fuzz case started: $(cat "$out/fuzz-case.txt")" >&2
  die "R tests under sanitizers failed"
fi

step "protection check under ASan/UBSan"
# gctorture reclaims what is left unprotected at once; ASan then sees its use.
sanitized "the protection check" "$out/protect.log" env R_PRELOAD="$libasan" bash tools/protect.sh "$lib" ||
  die "protection check under sanitizers failed"

step "native tests under ASan/UBSan"
quietly "$out/cmake.log" cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
quietly "$out/native-build.log" cmake --build "$native" -j"$jobs"
sanitized "the native tests" "$out/native-tests.log" bash -c "cd '$native' && ctest --output-on-failure -j$jobs" ||
  die "native tests under sanitizers failed"
echo "sanitize: clean"
