#!/usr/bin/env bash
# Sets up, builds, writes the sample board into sample-board/ and starts the editor on it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/owner.sh
scripts/deps.sh build
continue_as_checkout_owner "$@"
scripts/build.sh build
build/nurvak-sample-board sample-board >/dev/null
exec build/nurvak sample-board
