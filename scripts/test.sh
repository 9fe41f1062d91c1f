#!/usr/bin/env bash
# Sets up, builds and runs every test of NURVAK.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
