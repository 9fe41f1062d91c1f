refusal=$(setsid -w /usr/bin/nurvak </dev/null 2>&1 || true)
grep -q "needs a terminal" <<<"$refusal" ||
#!/usr/bin/env bash
# Makes the Debian package from build/ and, as root, checks that it installs and removes
# cleanly: the program and its manual page in place, then nothing of them left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/nurvak_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Depends | grep -q libncursesw6 || { echo "no ncurses dependency" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "not root: install check skipped"; exit 0; }
if dpkg-query -W -f='${Status}' nurvak 2>/dev/null | grep -q 'install ok installed'; then
    echo "nurvak is already installed here: install check skipped"
    exit 0
fi
dpkg -i "$deb" >/dev/null
trap 'dpkg -r nurvak >/dev/null 2>&1 || true' EXIT
[ -x /usr/bin/nurvak ] && [ -f /usr/share/man/man1/nurvak.1 ]
# Without a controlling terminal the installed program must start and refuse politely.
refusal=$(setsid -w /usr/bin/nurvak </dev/null 2>&1 || true)
grep -q "needs a terminal" <<<"$refusal" ||
    { echo "installed program does not run" >&2; exit 1; }
dpkg -r nurvak >/dev/null
trap - EXIT
if [ -e /usr/bin/nurvak ] || [ -e /usr/share/man/man1/nurvak.1 ]; then
    echo "files left after removal" >&2
    exit 1
fi
echo "package installs and removes cleanly"
