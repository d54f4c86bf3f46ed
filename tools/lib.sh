# shellcheck shell=bash
# What the check scripts in tools/ share. A script sources it first:
#
#   . "$(dirname "$0")/lib.sh"
#
# and then runs from the repository root, with errors, unset variables and
# failures inside pipelines stopping it (pipefail: a failing R shows through
# "| tee").
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

die() {
  echo "$*" >&2
  exit 1
}

step() {
  echo "== $*"
}

# Runs a command with its output in LOG; when it fails the log is shown and
# the script stops, so a quiet step never hides why it failed.
quietly() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; die "failed: $* (log in $log)"; }
}

# COMMAND must be on PATH; otherwise stop and say which setup script brings it.
need() {
  command -v "$1" >/dev/null || die "$1 is missing; run $2"
}

# Prints the first of the given commands that is on PATH; fails when none is.
first_command() {
  local c
  for c in "$@"; do
    if command -v "$c" >/dev/null; then
      command -v "$c"
      return 0
    fi
  done
  return 1
}

# The sources of one library, relative to src/: the "NAME_SOURCES = ..."
# list of src/Makevars, backslash continuations joined. The R build and
# CMake read the same list.
makevars_sources() {
  local list
  list=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' src/Makevars | sed -n "s/^$1_SOURCES *= *//p")
  [ -n "$list" ] || die "src/Makevars has no $1_SOURCES list"
  echo $list
}

# Whether a source reaches an R header, directly or through a source file
# it includes (the companion's kernel copies include the kernel's files).
reaches_r() {
  local f=$1 inner
  grep -q '#include <R' "$f" && return 0
  for inner in $(sed -n 's/^#include "\(.*\.cpp\)"$/\1/p' "$f"); do
    reaches_r "$(dirname "$f")/$inner" && return 0
  done
  return 1
}

# The package library given on the command line (default build/rlib) as an
# absolute path; it must hold an installed Noralix.
package_library() {
  local lib=${1:-build/rlib}
  [ -f "$lib/Noralix/DESCRIPTION" ] || die "no Noralix installed in $lib; run make install"
  (cd "$lib" && pwd)
}

# Rscript --vanilla, with R_PRELOAD (the ASan runtime) preloaded when set.
run_r() {
  if [ -n "${R_PRELOAD:-}" ]; then
    LD_PRELOAD=$R_PRELOAD Rscript --vanilla "$@"
  else
    Rscript --vanilla "$@"
  fi
}

# Builds tools/selftest/faults.c, routines with deliberate faults, into
# DIR/faults.so with R CMD SHLIB; a second argument is a personal Makevars
# file, so that the faults are built as the checked library is.
build_faults() {
  local dir=$1 makevars=${2:-}
  rm -rf "$dir" && mkdir -p "$dir" && cp tools/selftest/faults.c "$dir/"
  if [ -n "$makevars" ]; then
    (cd "$dir" && quietly build.log env R_MAKEVARS_USER="$makevars" R CMD SHLIB -o faults.so faults.c)
  else
    (cd "$dir" && quietly build.log R CMD SHLIB -o faults.so faults.c)
  fi
}

# The lines of a log that are sanitizer or libFuzzer reports. A clean run
# prints none of them, and neither R nor the tests ever print these words.
sanitizer_reports() {
  grep -E -n 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|SUMMARY: (Address|UndefinedBehavior)Sanitizer' "$1" || true
}

# Prints the valgrind command that writes its memcheck log to LOG, with any
# further options. Errors make valgrind exit with 1; leaks are looked for in
# full, and memcheck_verdict judges them. Only blocks definitely lost count
# as errors: the progress thread of the test reporter can leave its
# thread-local block possibly lost at exit, by chance.
memcheck_command() {
  local log=$1
  shift
  echo "valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=1 --log-file=$log $*"
}

# Judges one memcheck log: prints its summary lines, then, on standard
# error, each thing wrong with it, and fails when there is one: no summary
# (the run did not end), any error, any byte definitely lost.
memcheck_verdict() {
  local log=$1 errors lost wrong=0
  [ -f "$log" ] || { echo "memcheck: no log $log" >&2; return 1; }
  grep -E 'ERROR SUMMARY|definitely lost' "$log" | tail -2 || true
  errors=$(grep -Eo 'ERROR SUMMARY: [0-9,]+ errors' "$log" | tail -1 | grep -Eo '[0-9,]+' | head -1 | tr -d ,) || true
  lost=$(grep -Eo 'definitely lost: [0-9,]+ bytes' "$log" | tail -1 | grep -Eo '[0-9,]+' | head -1 | tr -d ,) || true
  if [ -z "$errors" ]; then
    echo "memcheck: no error summary in $log" >&2
    return 1
  fi
  if [ "$errors" != 0 ]; then
    echo "memcheck: $errors errors (see $log)" >&2
    wrong=1
  fi
  if [ "${lost:-0}" != 0 ]; then
    echo "memcheck: $lost bytes definitely lost (see $log)" >&2
    wrong=1
  fi
  return "$wrong"
}
