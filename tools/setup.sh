#!/usr/bin/env bash
# Installs what building and testing the package needs, on a Debian machine
# as root. Only what is missing is installed; R comes without its
# recommended package set.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in r-base-core r-base-dev r-cran-testthat cmake make g++ googletest libgtest-dev \
           binutils; do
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
