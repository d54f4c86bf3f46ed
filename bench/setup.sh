#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build and test set-up: Google
# Benchmark for the native programs, GNU time for peak memory, and Debian's
# Python statsmodels as the peer. Run as root on Debian; installs only what
# is missing.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in libbenchmark-dev time python3-statsmodels; do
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
