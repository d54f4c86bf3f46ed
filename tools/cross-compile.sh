#!/usr/bin/env bash
# make cross: compiles every source of the library (the list in src/Makevars)
# with Debian's aarch64 cross compiler and links them, unresolved R symbols
# allowed, to show that the x86-only code stays behind its guards; then
# checks the objects for fused multiply-add instructions and the shared
# library for exactly the eight exports. Compile-only: nothing runs.
#
#   bash tools/cross-compile.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cxx=aarch64-linux-gnu-g++
if ! command -v "$cxx" >/dev/null; then
  apt-get install -y g++-aarch64-linux-gnu >/dev/null
fi
out=build/cross-aarch64
mkdir -p "$out"
rinc=$(R RHOME)/include
[ -d "$rinc" ] || rinc=/usr/share/R/include
sources=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' src/Makevars | sed -n 's/^NORALIX_SOURCES *= *//p')
objects=()
for f in $sources; do
  o="$out/$(echo "$f" | tr / _).o"
  "$cxx" -std=gnu++17 -O2 -Wall -Werror -I"$rinc" -DR_NO_REMAP -fvisibility=hidden -fpic \
    -c "src/$f" -o "$o"
  objects+=("$o")
done
"$cxx" -shared -o "$out/Noralix.so" "${objects[@]}" -Wl,--unresolved-symbols=ignore-all
fused=$(aarch64-linux-gnu-objdump -d "$out/Noralix.so" |
  grep -cE '\s(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)\s' || true)
[ "$fused" = 0 ] || { echo "cross: $fused fused multiply-add instructions" >&2; exit 1; }
exports=$(aarch64-linux-gnu-nm -D --defined-only "$out/Noralix.so" | awk '{print $3}' | LC_ALL=C sort | tr '\n' ' ')
want="R_init_Noralix chinv2 cholesky2 chsolve2 coxfit6 coxsafe dmatrix imatrix "
[ "$exports" = "$want" ] || { echo "cross: exports are $exports" >&2; exit 1; }
echo "cross: aarch64 build of ${#objects[@]} sources clean, no fused instructions, eight exports"
