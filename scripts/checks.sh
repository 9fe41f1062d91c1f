#!/usr/bin/env bash
# The static checks: every include runs down the layers, and every source file is formatted
# as .clang-format says. (The warnings check is the build itself with NURVAK_WERROR=ON.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh checks
scripts/check-layers.sh
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "format: every source file as .clang-format says"
