#!/usr/bin/env bash
# Installs Debian packages that are missing, as root, without recommended
# packages (so R comes without its recommended package set).
#
#   bash tools/setup.sh              what building and testing the package needs
#   bash tools/setup.sh PKG...       these packages instead
set -euo pipefail

if [ "$#" -gt 0 ]; then
  wanted=("$@")
else
  wanted=(r-base-core r-base-dev r-cran-testthat r-cran-generics cmake make g++ googletest libgtest-dev binutils)
fi

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in "${wanted[@]}"; do
  have "$pkg" || need+=("$pkg")
done

if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${need[*]}; run this script as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
