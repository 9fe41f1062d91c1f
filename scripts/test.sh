#!/usr/bin/env bash
# Sets up, builds and runs every test of NURVAK, in build/ or in the build directory given
# first (any further arguments go to CMake).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
. scripts/owner.sh
scripts/deps.sh build test
continue_as_checkout_owner "$dir" "$@"
scripts/build.sh "$dir" "$@"
ctest --test-dir "$dir" --no-tests=error --output-on-failure -j "$(nproc)"
