#!/usr/bin/env bash
# Builds the programs, tools and bench helper as users and the package build them (the Release
# configuration) with every warning an error, once with GCC in build-release-gcc/ and once with
# clang in build-release-clang/: an optimised build sees warnings the suite's build does not.
# The test suite is left out: scripts/test.sh builds and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/owner.sh
scripts/deps.sh build fuzz
continue_as_checkout_owner "$@"
CC=gcc CXX=g++ NURVAK_WERROR=ON scripts/build.sh build-release-gcc \
    -DCMAKE_BUILD_TYPE=Release -DNURVAK_TESTS=OFF
CC=clang CXX=clang++ NURVAK_WERROR=ON scripts/build.sh build-release-clang \
    -DCMAKE_BUILD_TYPE=Release -DNURVAK_TESTS=OFF
echo "release: GCC and clang build the Release configuration without a warning"
