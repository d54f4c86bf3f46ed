#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build and test set-up: Google
# Benchmark for the native programs and GNU time for peak memory. Run as
# root on Debian; installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/setup.sh libbenchmark-dev time
