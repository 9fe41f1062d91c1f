#!/usr/bin/env bash
# Makes sure the Debian packages that building and testing NURVAK need are installed.
# As root it installs what is missing; otherwise it names the missing packages and fails.
set -euo pipefail

packages=(build-essential cmake pkg-config libncurses-dev googletest libgtest-dev libgmock-dev
          tmux util-linux)
if [ "${NURVAK_DEPS_EXTRA:-}" != "" ]; then
    # shellcheck disable=SC2206
    packages+=(${NURVAK_DEPS_EXTRA})
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "NURVAK needs these Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
    apt-get update </dev/null
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi
