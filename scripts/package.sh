#!/usr/bin/env bash
# Makes the Debian package from build/, checks it with lintian (any tag down to the pedantic
# ones fails) and that its README is the user's (no checkout scripts),
# checks that it holds exactly the files `cmake --install` puts in place and, as root, that it
# installs, that every program in it answers --version and --help, and that removing it leaves
# none of its files or directories behind. Root in another user's checkout builds as that user
# and installs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/owner.sh
scripts/deps.sh build package

# As root: installs the package, checks that every file of it is there, that every program in
# it answers --version and --help, that the editor starts, and that removal leaves nothing.
install_check() {
    local deb=$1
    if dpkg-query -W -f='${Status}' nurvak 2>/dev/null | grep -q 'install ok installed'; then
        echo "nurvak is already installed here: install check skipped"
        return 0
    fi
    work=$(mktemp -d)
    trap 'dpkg -r nurvak >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' >"$work/contents"
    grep -v '/$' "$work/contents" | sort >"$work/package"
    # The package's own directories: those of its paths that are not there before it is.
    grep '/$' "$work/contents" | sed 's|/$||' | grep . |
        while read -r dir; do [ -e "$dir" ] || echo "$dir"; done >"$work/own-dirs"

    dpkg -i "$deb" >/dev/null
    while read -r path; do
        [ -e "$path" ] || { echo "installed package lacks $path" >&2; exit 1; }
    done <"$work/package"
    # Every program answers the two questions of a Unix command without a terminal.
    grep -E '^/usr/s?bin/' "$work/package" | while read -r program; do
        for question in --version --help; do
            if ! answer=$(setsid -w "$program" "$question" </dev/null 2>&1) || [ -z "$answer" ]; then
                echo "installed $program does not answer $question" >&2
                exit 1
            fi
        done
    done
    # Without a controlling terminal the installed editor must start and refuse politely.
    refusal=$(setsid -w /usr/bin/nurvak </dev/null 2>&1 || true)
    grep -q "needs a terminal" <<<"$refusal" ||
        { echo "installed program does not run" >&2; exit 1; }

    dpkg -r nurvak >/dev/null
    trap 'rm -rf "$work"' EXIT
    left=$(cat "$work/package" "$work/own-dirs" | while read -r path; do
        [ -e "$path" ] && echo "$path"; true; done)
    if [ -n "$left" ]; then
        echo "left after removal: $left" >&2
        exit 1
    fi
    echo "package installs, answers and removes cleanly"
}

# In another user's checkout root builds and checks the package as that user, so that build/
# stays theirs, and then does the install check itself.
if root_in_users_checkout; then
    set_owner_command
    echo "Building the package as $owner_name, who owns this checkout; installing it as root." >&2
    NURVAK_PACKAGE_ROOT_INSTALLS=1 "${owner_command[@]}" "$checkout_top/scripts/package.sh"
    install_check "$(ls build/nurvak_*.deb)"
    exit
fi

scripts/build.sh build
work=$(mktemp -d)
# cpack and the staged install below both write build/install_manifest.txt; keep the one of a
# real `cmake --install`, which its removal needs. It goes out of the way first: after a
# `cmake --install` as root it is root's, and could not be written again; the directory is
# this user's, so it can be removed, and the copy put back is this user's.
if [ -f build/install_manifest.txt ]; then
    cp build/install_manifest.txt "$work/kept-manifest"
    rm -f build/install_manifest.txt
fi
keep_manifest() {
    if [ -f "$work/kept-manifest" ]; then
        cp "$work/kept-manifest" build/install_manifest.txt
    else
        rm -f build/install_manifest.txt
    fi
}
trap 'keep_manifest; rm -rf "$work"' EXIT
(cd build && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls build/nurvak_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Depends | grep -q libncursesw6 || { echo "no ncurses dependency" >&2; exit 1; }

# Clean down to the pedantic tags: the hardening and stripping tags are information only.
# Its spelling check of binaries reads every run of letters in the machine code as a word (" mor"
# came out of an instruction once), so a build could fail by chance; the programs' own texts are
# held word for word by the suite.
lint=(lintian --display-info --pedantic --fail-on error,warning,info,pedantic
    --suppress-tags spelling-error-in-binary)
[ "$(id -u)" -ne 0 ] || lint+=(--allow-root)
if ! "${lint[@]}" "$deb"; then
    echo "lintian finds fault with $deb" >&2
    exit 1
fi

# The README it installs is the user's: none of the checkout's scripts, build directory or docs/.
readme=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/nurvak/README.md)
if grep -nE 'scripts/|build/|docs/|checkout only' <<<"$readme" >&2; then
    echo "the package's README names what only a checkout has" >&2
    exit 1
fi

# What the package holds and what `cmake --install` installs, as absolute paths, without the
# directories. The install goes to a staging directory.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' >"$work/contents"
grep -v '/$' "$work/contents" | sort >"$work/package"
DESTDIR="$work/stage" cmake --install build --prefix /usr >/dev/null
sed "s|^$work/stage||" build/install_manifest.txt | sort >"$work/install"
keep_manifest
if ! diff -u "$work/install" "$work/package" >&2; then
    echo "the package and cmake --install (-, +) install different files" >&2
    exit 1
fi
echo "package holds what cmake --install installs: $(wc -l <"$work/package") files"

[ "${NURVAK_PACKAGE_ROOT_INSTALLS:-}" != 1 ] || exit 0
[ "$(id -u)" -eq 0 ] || { echo "not root: install check skipped"; exit 0; }
rm -rf "$work"
trap - EXIT
install_check "$deb"
