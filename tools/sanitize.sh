#!/usr/bin/env bash
# make sanitize: the package and the native tests built with gcc's
# AddressSanitizer and UndefinedBehaviorSanitizer, the whole R test suite
# run with the ASan runtime preloaded into R, then ctest. Fails on a failing
# test and on any sanitizer report, even one that let the process go on.
#
# Environment: JOBS (parallel jobs, default nproc), NORALIX_FUZZ_CALLS
# (random fuzz cases in the R suite, default here 6000).
set -euo pipefail  # pipefail: a failing R shows through "| tee"
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
out=$root/build/asan
lib=$root/build/rlib-asan
native=$root/build/native-asan
flags="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$out" "$lib"

libasan=$(gcc -print-file-name=libasan.so)
if [ ! -e "$libasan" ]; then
  echo "gcc's ASan runtime is missing ($libasan); run tools/setup-reliability.sh" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A clean run prints neither of these; R's own output never contains them.
reports() {
  grep -E -n 'runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$1" || true
}

# The package is built from a copy of the sources, so that no instrumented
# object file is left in src/ for an ordinary build to pick up.
pkg=$out/pkg
rm -rf "$pkg" && mkdir -p "$pkg"
tar --exclude='*.o' --exclude='*.so' -cf - DESCRIPTION NAMESPACE $(ls -d R src man data inst 2>/dev/null) |
  tar -xf - -C "$pkg"
cat >"$out/Makevars" <<EOM
CC = gcc $flags
CFLAGS = -g -O1
CXX = g++ -std=gnu++14 $flags
CXXFLAGS = -g -O1
CXX17 = g++ $flags
CXX17FLAGS = -g -O1
EOM
echo "== building the package with sanitizers into $lib"
R_MAKEVARS_USER=$out/Makevars MAKEFLAGS=-j$jobs \
  R CMD INSTALL --no-test-load --preclean --library="$lib" "$pkg" >"$out/install.log" 2>&1 ||
  { cat "$out/install.log"; exit 1; }
if ! nm -D "$lib/Noralix/libs/Noralix.so" | grep -q __asan_init ||
   ! nm -D "$lib/Noralix/libs/NoralixCounting.so" | grep -q __asan_init; then
  echo "the installed libraries are not both instrumented" >&2
  exit 1
fi

# The set-up must see a fault where there is one: an overrun and a signed
# overflow in a throw-away library built the same way.
echo "== self-test: a deliberate overrun and overflow must be reported"
self=$out/selftest
rm -rf "$self" && mkdir -p "$self" && cp tools/selftest/faults.c "$self/"
(cd "$self" && R_MAKEVARS_USER=$out/Makevars R CMD SHLIB -o faults.so faults.c >build.log 2>&1) ||
  { cat "$self/build.log"; exit 1; }
for fault in overrun overflow; do
  LD_PRELOAD=$libasan Rscript --vanilla -e "dyn.load('$self/faults.so'); invisible(.Call('noralix_selftest_$fault', if ('$fault' == 'overrun') as.double(1:100) else 5L))" \
    >"$self/$fault.log" 2>&1 || true
  if [ -z "$(reports "$self/$fault.log")" ]; then
    cat "$self/$fault.log" >&2
    echo "the sanitizer set-up did not report a deliberate $fault" >&2
    exit 1
  fi
done

echo "== R test suite under ASan/UBSan"
status=0
NORALIX_FUZZ_CALLS=${NORALIX_FUZZ_CALLS:-6000} NORALIX_FUZZ_TRACE=$out/fuzz-case.txt \
  LD_PRELOAD=$libasan Rscript --vanilla tools/run-tests.R "$lib" 2>&1 | tee "$out/r-tests.log" ||
  status=$?
found=$(reports "$out/r-tests.log")
if [ -n "$found" ]; then
  echo "sanitizer reports in the R tests:" >&2
  echo "$found" >&2
  status=1
fi
if [ "$status" != 0 ]; then
  [ -s "$out/fuzz-case.txt" ] && echo "last fuzz case started: $(cat "$out/fuzz-case.txt")" >&2
  echo "R tests under sanitizers failed" >&2
  exit 1
fi

echo "== protection check under ASan/UBSan"
# gctorture reclaims what is left unprotected at once; ASan then sees its use.
status=0
R_PRELOAD=$libasan bash tools/protect.sh "$lib" 2>&1 | tee "$out/protect.log" || status=$?
found=$(reports "$out/protect.log")
if [ -n "$found" ]; then
  echo "sanitizer reports in the protection check:" >&2
  echo "$found" >&2
  status=1
fi
[ "$status" = 0 ] || { echo "protection check under sanitizers failed" >&2; exit 1; }

echo "== native tests under ASan/UBSan"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$out/cmake.log" 2>&1 || { cat "$out/cmake.log"; exit 1; }
cmake --build "$native" -j"$jobs" >"$out/native-build.log" 2>&1 || { cat "$out/native-build.log"; exit 1; }
status=0
(cd "$native" && ctest --output-on-failure -j"$jobs") 2>&1 | tee "$out/native-tests.log" || status=$?
found=$(reports "$out/native-tests.log")
if [ -n "$found" ]; then
  echo "sanitizer reports in the native tests:" >&2
  echo "$found" >&2
  status=1
fi
[ "$status" = 0 ] || { echo "native tests under sanitizers failed" >&2; exit 1; }
echo "sanitize: clean"
