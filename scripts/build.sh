#!/usr/bin/env bash
# Configures and builds NURVAK in build/ (or the directory given as the first argument).
# NURVAK_WERROR=ON in the environment makes compiler warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/owner.sh
continue_as_checkout_owner "$@"
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNURVAK_WERROR="${NURVAK_WERROR:-OFF}" "$@" \
    >/dev/null
cmake --build "$dir" -j "$(nproc)"
