#!/usr/bin/env bash
# Builds the source tarball and checks it as CRAN would, without network.
# Fails on any ERROR or WARNING; NOTEs are printed for the reader.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/check
rm -rf "$out" && mkdir -p "$out"
R CMD build --no-build-vignettes . >"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
tarball=$(ls -t Noralix_*.tar.gz | head -1)
mv "$tarball" "$out/"
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_FORCE_SUGGESTS_=false
export _R_CHECK_SYSTEM_CLOCK_=0
export _R_CHECK_URLS_=false
cd "$out"
status=0
R CMD check --as-cran --no-manual "$(basename "$tarball")" >check.log 2>&1 || status=$?
cat check.log
if [ "$status" != 0 ] || grep -Eq '^Status:.*(ERROR|WARNING)' check.log; then
  echo "R CMD check failed" >&2
  exit 1
fi
