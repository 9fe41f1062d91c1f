#!/usr/bin/env bash
# Makes sure the Debian packages that the named steps need are installed:
#   scripts/deps.sh STEP...   with STEP one of build, test, fuzz, package, machine, checks,
#                             emulators
# As root it installs what is missing; otherwise it names the missing packages, says how to
# install them, and fails. (The scripts that call it then go on as the checkout's owner:
# scripts/owner.sh.)
set -euo pipefail

packages=()
for step in "$@"; do
    case $step in
        build) packages+=(build-essential cmake libncurses-dev) ;;
        # bindfs: two FUSE mounts of one directory for the lock-wait test (skipped without FUSE);
        # locales: the Latin-1 locale of the end-to-end tests is made from its sources;
        # python3: its csv and json modules read back what nurvak-slots list writes.
        test) packages+=(googletest libgtest-dev libgmock-dev tmux bindfs locales python3) ;;
        # The unversioned runtime follows the default clang, whichever version that is.
        fuzz) packages+=(clang libclang-rt-dev) ;;
        # cpack's shared-library dependencies run dpkg-shlibdeps, which runs file.
        package) packages+=(dpkg-dev file lintian) ;;
        machine) packages+=(debootstrap git) ;;
        checks) packages+=(clang-format git) ;;
        # The real DOSBox 0.74 (and its debug build, the same emulator under another name) with
        # nasm, which assembles the small DOS board the tests run in it, for the checks beside a
        # program that passes no record locks (skipped where they are missing); CI installs
        # them, a user's set-up need not.
        emulators) packages+=(dosbox dosbox-debug nasm) ;;
        *) echo "deps.sh: unknown step '$step' (build, test, fuzz, package, machine, checks, emulators)" >&2; exit 2 ;;
    esac
done

# The end-to-end tests run the program in a Latin-1 locale too (they skip it where it is
# missing); as root it is made from the locales package's sources.
latin1_locale() {
    for step in "$@"; do
        [ "$step" = test ] || continue
        locale -a 2>/dev/null | grep -qix 'en_US.iso88591' && return 0
        [ "$(id -u)" -eq 0 ] && command -v localedef >/dev/null || return 0
        localedef -i en_US -c -f ISO-8859-1 en_US.ISO-8859-1 || true
    done
}

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
    latin1_locale "$@"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    {
        echo "NURVAK needs these Debian packages, which are not installed: ${missing[*]}"
        echo "Run the same command again as root (su -c or sudo) in this checkout: it installs them,"
        echo "then builds and runs as you, so everything it makes here stays yours. Or install"
        echo "them as root with:"
        echo "    apt-get install --no-install-recommends ${missing[*]}"
        echo "and run the command again as yourself."
    } >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A machine that never fetched its package lists (a fresh debootstrap, a container image)
# knows no package at all; fetch them first rather than fail on every name.
if ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
    apt-get update </dev/null
fi
if ! apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
    # Lists that are merely stale name versions the mirror no longer has.
    apt-get update </dev/null
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi
latin1_locale "$@"
