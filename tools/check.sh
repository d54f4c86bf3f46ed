#!/usr/bin/env bash
# Builds the source tarball and checks it as CRAN would, without network.
# Fails on any ERROR or WARNING; NOTEs are printed for the reader.
. "$(dirname "$0")/lib.sh"
need R tools/setup.sh
out=build/check
rm -rf "$out" && mkdir -p "$out"
quietly "$out/build.log" R CMD build --no-build-vignettes .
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
  die "R CMD check failed"
fi
