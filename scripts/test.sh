#!/usr/bin/env bash
# Builds Skalivo with its tests and runs every test (ctest) in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
