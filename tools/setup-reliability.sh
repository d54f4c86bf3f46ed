#!/usr/bin/env bash
# Installs the tools of the reliability checks (valgrind, clang with its
# sanitizer and libFuzzer runtimes) on a Debian machine, on top of what
# tools/setup.sh installs. Only missing packages are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# libasan8 and libubsan1 are gcc's sanitizer runtimes; libclang-rt-14-dev
# carries clang's, including libFuzzer.
for pkg in valgrind libasan8 libubsan1 clang-14 libclang-rt-14-dev; do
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
