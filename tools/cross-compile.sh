#!/usr/bin/env bash
# make cross: compiles every source of both libraries (the lists in
# src/Makevars) with Debian's aarch64 cross compiler and links each, with
# unresolved R symbols allowed, to show that the x86-only code stays behind
# its guards; then checks every object for fused multiply-add instructions
# and each shared library for its exports: the eight of Noralix, only the
# entry point of the companion. Compile-only: nothing runs.
#
#   bash tools/cross-compile.sh
. "$(dirname "$0")/lib.sh"
need R tools/setup.sh
target=aarch64-linux-gnu
cxx=$target-g++
command -v "$cxx" >/dev/null || bash tools/setup.sh g++-aarch64-linux-gnu
out=build/cross-aarch64
rm -rf "$out" && mkdir -p "$out"
rinc=$(R RHOME)/include
[ -d "$rinc" ] || rinc=/usr/share/R/include

fused='\s(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\s'
# cross_library NAME LIBRARY EXPECTED-EXPORTS
cross_library() {
  local name=$1 library=$2 want=$3 f o hits exports objects=()
  for f in $(makevars_sources "$name"); do
    o="$out/$(echo "$f" | tr / _).o"
    "$cxx" -std=gnu++17 -O2 -Wall -Werror -I"$rinc" -DR_NO_REMAP -fvisibility=hidden -fpic \
      -c "src/$f" -o "$o"
    objects+=("$o")
  done
  for o in "${objects[@]}"; do
    hits=$("$target-objdump" -d "$o" | grep -cE "$fused" || true)
    [ "$hits" = 0 ] || die "cross: $hits fused multiply-add instructions in $o"
  done
  "$cxx" -shared -o "$out/$library.so" "${objects[@]}" -Wl,--unresolved-symbols=ignore-all
  hits=$("$target-objdump" -d "$out/$library.so" | grep -cE "$fused" || true)
  [ "$hits" = 0 ] || die "cross: $hits fused multiply-add instructions in $library.so"
  exports=$("$target-nm" -D --defined-only "$out/$library.so" | awk '{print $3}' | LC_ALL=C sort | tr '\n' ' ')
  [ "$exports" = "$want " ] || die "cross: $library.so exports $exports, not $want"
  echo "cross: $library.so from ${#objects[@]} sources: no warning, no fused instruction, exports $want"
}
cross_library NORALIX Noralix "R_init_Noralix chinv2 cholesky2 chsolve2 coxfit6 coxsafe dmatrix imatrix"
cross_library NORALIX_COUNTING NoralixCounting "R_init_NoralixCounting"
