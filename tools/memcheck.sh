#!/usr/bin/env bash
# The memcheck set-up of tools/lib.sh for callers outside the shell, such
# as tools/interrupt.R:
#
#   bash tools/memcheck.sh command LOG [OPTION...]   prints the valgrind command
#   bash tools/memcheck.sh verdict LOG               judges a memcheck log
. "$(dirname "$0")/lib.sh"
[ "$#" -ge 2 ] || die "usage: bash tools/memcheck.sh command|verdict LOG [OPTION...]"
case "$1" in
  command) shift; memcheck_command "$@" ;;
  verdict) memcheck_verdict "$2" ;;
  *) die "memcheck.sh: the first argument must be command or verdict, not $1" ;;
esac
