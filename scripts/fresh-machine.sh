#!/usr/bin/env bash
# Tries NURVAK as a new user would, on a minimal Debian made with debootstrap --variant=minbase
# (plus git) from the mirror this machine's apt uses. In that root, in a user's clone of the
# repository's HEAD: the user is told what to install; scripts/test.sh as root (which builds
# as the user and leaves nothing of root's in the clone); the suite again and scripts/demo.sh
# (in tmux) as that user; scripts/package.sh as root. Then, in a second
# fresh root with no build tools: apt-get install of the package, the installed nurvak in tmux
# on a sample board (first record, Q, the closing screen, exit 0), man nurvak, and the
# installed nurvak-slots listing the board.
# Everything lives in one temporary directory; what it mounts is unmounted on every way out.
# One line per step with its time; on a failure the end of the log. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine.sh needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

# debootstrap and the roots' /dev need device nodes that work and mounts. Root without those
# rights (an unprivileged container) would otherwise get through the download and fail with
# debootstrap's misleading "mounted with noexec or nodev"; say at once what is missing.
probe=$(mktemp -d "${TMPDIR:-/tmp}/nurvak-probe.XXXXXX")
missing_right=
if ! mknod "$probe/null" c 1 3 2>/dev/null; then
    missing_right="it cannot make device nodes (mknod: CAP_MKNOD)"
elif ! : 2>/dev/null >"$probe/null"; then
    missing_right="device nodes under ${TMPDIR:-/tmp} do not work (a nodev mount, or a device cgroup)"
elif ! { mkdir "$probe/mnt" && mount -t tmpfs probe "$probe/mnt" 2>/dev/null; }; then
    missing_right="it cannot mount file systems (mount: CAP_SYS_ADMIN)"
else
    umount "$probe/mnt"
fi
rm -rf --one-file-system "$probe"
if [ -n "$missing_right" ]; then
    {
        echo "fresh-machine.sh: $missing_right."
        echo "It needs root that may make device nodes and mount /proc, /dev/pts and tmpfs, on a"
        echo "file system without nodev: a real or virtual machine, or a privileged container"
        echo "(for example docker run --privileged). TMPDIR may name another place for its roots."
    } >&2
    exit 1
fi
scripts/deps.sh machine >/dev/null

. /etc/os-release
suite=${VERSION_CODENAME:?no release code name in /etc/os-release}
# The first Debian mirror apt knows for this release, deb822 or one-line form.
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$suite" '
    /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) { print uri; exit } }')
if [ -z "$mirror" ]; then
    mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }')
fi
mirror=${mirror:-http://deb.debian.org/debian}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/nurvak-fresh.XXXXXX")
log=$tmp/log
build_root=$tmp/build-root
run_root=$tmp/run-root
step_name="start"
step_start=$SECONDS
step_pid=

# What is mounted below the temporary directory, deepest first.
mounted_below() {
    awk -v top="$tmp/" 'index($2, top) == 1 { print length($2), $2 }' /proc/self/mounts |
        sort -rn | cut -d' ' -f2-
}

# Every way out: stop what still runs (the step under way, anything inside the roots),
# unmount, and remove the directory only once nothing is mounted below it.
cleanup() {
    local status=$? pid mount
    set +e
    trap - EXIT
    trap '' INT TERM HUP  # a second Ctrl-C must not leave the mounts behind
    if [ "$status" -ne 0 ]; then
        echo "$step_name: FAILED after $((SECONDS - step_start)) s (exit $status); end of the log:" >&2
        tail -n 60 "$log" >&2 2>/dev/null
    fi
    [ -z "$step_pid" ] || kill -KILL -- "-$step_pid" 2>/dev/null
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        case $(readlink "/proc/$pid/root" 2>/dev/null) in
            "$build_root" | "$run_root") kill -KILL "$pid" 2>/dev/null ;;
        esac
    done
    wait 2>/dev/null
    for mount in $(mounted_below); do
        umount "$mount" 2>/dev/null || umount -l "$mount"
    done
    if [ -n "$(mounted_below)" ]; then
        echo "still mounted below $tmp; left in place" >&2
    elif [ "${NURVAK_FRESH_KEEP:-}" = 1 ]; then
        echo "kept: $tmp"
    else
        rm -rf --one-file-system "$tmp"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Runs one step with its output in the log and prints its name and time. The step runs as a
# job of its own (a process group, which a signal's cleanup ends whole) in the background, so
# that a signal is taken at once rather than when the step ends; as a job it keeps the default
# dispositions of SIGINT and SIGQUIT, which the tests send.
set -m
step() {
    step_name=$1
    step_start=$SECONDS
    shift
    echo "=== $step_name" >>"$log"
    "$@" >>"$log" 2>&1 </dev/null &
    step_pid=$!
    wait "$step_pid"
    step_pid=
    printf '%-58s %4d s\n' "$step_name" $((SECONDS - step_start))
}

# What the tests need of a running system: /proc, a /dev of its own with a fresh pseudo-
# terminal instance for tmux, /dev/shm, and the host's name servers for apt.
prepare_root() {
    local root=$1
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
    mknod -m 666 "$root/dev/null" c 1 3
    mknod -m 666 "$root/dev/zero" c 1 5
    mknod -m 666 "$root/dev/full" c 1 7
    mknod -m 666 "$root/dev/random" c 1 8
    mknod -m 666 "$root/dev/urandom" c 1 9
    mknod -m 666 "$root/dev/tty" c 5 0
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

prepare_roots() {
    prepare_root "$build_root"
    prepare_root "$run_root"
}

# A command in a root, as root or (first argument "-u USER") as that user, with a clean
# environment, no standard input and, as under CI, no controlling terminal: nothing in it can
# reach the terminal the script was started from.
in_root() {
    local root=$1 as_user=() home=/root
    shift
    if [ "$1" = -u ]; then
        as_user=(--userspec="$2:$2")
        home=/home/$2
        shift 2
    fi
    setsid -w chroot "${as_user[@]}" "$root" /usr/bin/env -i HOME="$home" LANG=C.UTF-8 TERM=xterm-256color \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" </dev/null
}

make_base() {
    debootstrap --variant=minbase --include=git "$suite" "$tmp/base" "$mirror"
    # The host's Debian sources (release, updates, security) in place of debootstrap's line.
    rm -f "$tmp/base/etc/apt/sources.list"
    cp /etc/apt/sources.list "$tmp/base/etc/apt/" 2>/dev/null || true
    cp /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list \
        "$tmp/base/etc/apt/sources.list.d/" 2>/dev/null || true
    # As container images come: no package lists until apt-get update.
    rm -f "$tmp/base"/var/cache/apt/archives/*.deb "$tmp/base"/var/lib/apt/lists/*_*
    cp -a "$tmp/base" "$build_root"
    mv "$tmp/base" "$run_root"
}

# The user clones the repository into their home, as a sysop would.
clone_repository() {
    [ -z "$(git -C "$repo" status --porcelain)" ] || echo "note: uncommitted changes are not tried"
    git -C "$repo" bundle create "$build_root/tmp/nurvak.bundle" HEAD
    chmod 644 "$build_root/tmp/nurvak.bundle"
    in_root "$build_root" useradd --create-home --shell /bin/bash tester
    in_root "$build_root" -u tester git clone --quiet /tmp/nurvak.bundle /home/tester/nurvak
}

# Root working in the user's checkout leaves nothing there that the user cannot write.
nothing_of_root_in_checkout() {
    local left
    left=$(find "$build_root/home/tester/nurvak" -uid 0 | head)
    [ -z "$left" ] || { echo "root-owned in the user's checkout: $left"; return 1; }
}

# Before anything is installed a user without root is told exactly what to install.
user_told_what_to_install() {
    local message
    if message=$(in_root "$build_root" -u tester sh -c 'cd /home/tester/nurvak && scripts/test.sh' 2>&1); then
        echo "scripts/test.sh succeeded with nothing installed"
        return 1
    fi
    echo "$message"
    grep -q "Run the same command again as root" <<<"$message"
    grep -q "apt-get install --no-install-recommends build-essential cmake libncurses-dev " <<<"$message"
}

# The README's test command as root on the bare root, in the user's checkout: it installs
# what is missing, fetching the empty package lists first rather than failing on every name,
# then builds and tests as the user.
setup_as_root() {
    in_root "$build_root" sh -c 'cd /home/tester/nurvak && scripts/test.sh' 2>&1 | tee "$tmp/setup.log"
    if grep -q "Unable to locate package" "$tmp/setup.log"; then
        echo "scripts/deps.sh asked for packages before it had package lists"
        return 1
    fi
    grep -q "going on as tester" "$tmp/setup.log"
    nothing_of_root_in_checkout
}

tests_as_user() {
    in_root "$build_root" -u tester sh -c 'cd /home/tester/nurvak && scripts/test.sh'
}

# Runs a command in a private tmux server in a root, as USER: the first record must show,
# Q the closing screen, any key the end with exit code 0.
editor_in_tmux() {
    local root=$1 user=$2 command=$3
    in_root "$root" -u "$user" bash -c '
        set -u
        tmux=(tmux -L fresh-machine)
        "${tmux[@]}" new-session -d -x 80 -y 25 "$1; echo EXIT=\$?; sleep 600"
        trap "\"\${tmux[@]}\" kill-server 2>/dev/null" EXIT
        wait_for() {
            for _ in $(seq 600); do
                "${tmux[@]}" capture-pane -p | grep -qF -- "$1" && return 0
                sleep 0.1
            done
            echo "never showed: $1"; "${tmux[@]}" capture-pane -p; return 1
        }
        wait_for "Enter Option:" && wait_for "Rec#1 " || exit 1
        "${tmux[@]}" capture-pane -p
        "${tmux[@]}" send-keys Q
        wait_for "Keep a copy of USER.LST" || exit 1
        "${tmux[@]}" send-keys Space
        wait_for "EXIT=" || exit 1
        "${tmux[@]}" capture-pane -p
        "${tmux[@]}" capture-pane -p | grep -qx "EXIT=0"' editor-in-tmux "$command"
}

package_and_board() {
    in_root "$build_root" sh -c 'cd /home/tester/nurvak && scripts/package.sh'
    nothing_of_root_in_checkout
    in_root "$build_root" /home/tester/nurvak/build/nurvak-sample-board /tmp/board
    cp "$build_root"/home/tester/nurvak/build/nurvak_*.deb "$run_root/tmp/"
    cp -a "$build_root/tmp/board" "$run_root/srv/board"
}

install_package() {
    in_root "$run_root" sh -c 'apt-get update && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends /tmp/nurvak_*.deb tmux'
    if in_root "$run_root" sh -c 'command -v cc || command -v c++ || command -v cmake'; then
        echo "the second root has build tools"
        return 1
    fi
    in_root "$run_root" useradd --create-home --shell /bin/bash sysop
    in_root "$run_root" chown -R sysop:sysop /srv/board
}

manual_page() {
    in_root "$run_root" sh -c 'DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends man-db'
    in_root "$run_root" sh -c 'man nurvak >/tmp/page && cat /tmp/page'
    grep -qE "nurvak .{1,3} edit the call spread" "$run_root/tmp/page"
    grep -q "EXIT STATUS" "$run_root/tmp/page"
}

# The command for scripts comes with the package: it lists the sample board as the operator
# who owns it, and its manual page is there.
slots_command() {
    in_root "$run_root" -u sysop sh -c 'nurvak-slots list /srv/board >/tmp/list && nurvak-slots --version'
    grep -q "^1	" "$run_root/tmp/list"
    in_root "$run_root" sh -c 'man nurvak-slots >/tmp/slots-page'
    grep -q "EXIT STATUS" "$run_root/tmp/slots-page"
}

# The steps, read whole before the first runs: the script may change under a running copy.
main() {
    echo "fresh machine: Debian $suite from $mirror in $tmp"
    step "debootstrap --variant=minbase (plus git), two roots" make_base
    step "/proc, /dev, /dev/pts and /dev/shm in both roots" prepare_roots
    step "a user's clone of HEAD" clone_repository
    step "non-root user told what to install" user_told_what_to_install
    step "scripts/test.sh as root in the user's checkout" setup_as_root
    step "test suite as a non-root user" tests_as_user
    step "scripts/demo.sh as a non-root user, in tmux" editor_in_tmux "$build_root" tester \
        "cd /home/tester/nurvak && scripts/demo.sh"
    step "scripts/package.sh" package_and_board
    step "second root: apt-get install ./nurvak_*.deb" install_package
    step "installed nurvak on a sample board, in tmux" editor_in_tmux "$run_root" sysop \
        "nurvak /srv/board"
    step "man nurvak" manual_page
    step "installed nurvak-slots on the sample board, and its manual page" slots_command
    step_name="done"
    echo "fresh machine: every step passed in $SECONDS s"
}
main "$@"; exit
