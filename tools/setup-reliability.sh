#!/usr/bin/env bash
# Installs the tools of the reliability checks (valgrind, clang with its
# sanitizer and libFuzzer runtimes) on a Debian machine, on top of what
# tools/setup.sh installs. Only missing packages are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# libasan8 and libubsan1 are gcc's sanitizer runtimes; libclang-rt-14-dev
# carries clang's, including libFuzzer.
bash tools/setup.sh valgrind libasan8 libubsan1 clang-14 libclang-rt-14-dev
