#!/usr/bin/env bash
# Measures the real program in an 80x25 pseudo-terminal (build/nurvak-bench), and the command
# build/nurvak-slots on the same boards, and prints each figure as the median of RUNS repeated
# runs, with every run's value beside it. What each
# figure means and the targets: docs/PERFORMANCE.md.
#
#   bench/measure.sh [BUILD_DIR [slots]]    (RUNS=3 by default; TERM_TYPE=tmux-256color)
#
# "slots" runs section 6 alone: nurvak-slots beside the C passes of bench/pass_*.c (built here
# with cc, or $CC) and beside the editor's key latency, alternating, in one run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
only=${2:-}
bench=$build/nurvak-bench
nurvak=$build/nurvak
slots=$build/nurvak-slots
for program in "$bench" "$nurvak" "$slots" "$build/nurvak-sample-board"; do
    [ -x "$program" ] || { echo "measure.sh: $program is missing: run scripts/build.sh $build" >&2; exit 1; }
done
export LC_ALL=C.UTF-8
export TERM=${TERM_TYPE:-tmux-256color}
work=$(mktemp -d "${TMPDIR:-/tmp}/nurvak-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/nurvak-sample-board" "$work/sample" >/dev/null
"$bench" board "$work/b300" 300
"$bench" board "$work/big" 65536
"$bench" board "$work/two" 2

# The value of key in key=value words on standard input.
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
        else printf "%.6g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# repeat NAME COMMAND...: runs the command RUNS times, one line of key=value words per run.
repeat() {
    local name=$1
    shift
    : >"$work/$name"
    for _ in $(seq "$runs"); do
        "$@" | tr '\n' ' ' >>"$work/$name"
        echo >>"$work/$name"
    done
}

# report NAME KEY...: the median of each key over the runs, and the runs themselves.
report() {
    local name=$1 key values
    shift
    for key in "$@"; do
        values=$(while read -r line; do echo "$line" | field "$key"; done <"$work/$name")
        printf '  %-28s %10s   (runs: %s)\n' "$key" "$(echo "$values" | median)" \
            "$(echo "$values" | tr '\n' ' ' | sed 's/ $//')"
    done
}

echo "NURVAK measurements: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, TERM=$TERM, $runs runs each"
echo "  $(uname -sr), $(tmux -V 2>/dev/null || echo 'no tmux'), ncurses $(infocmp -V 2>/dev/null | sed 's/.*ncurses //')"

# "slots" as the second argument measures section 6 alone (nurvak-slots).
if [ "$only" != slots ]; then
echo "1. Idle CPU at the command prompt, 10 s (sample board)"
repeat idle "$bench" idle 10 -- "$nurvak" "$work/sample"
report idle idle_cpu_percent idle_sched_cpu_percent idle_ticks idle_wakeups idle_bytes
# The same in a terminal emulator: the program in a private tmux server, found by its pane.
# A run that cannot start prints nothing, which the report shows as "-".
tmux_idle() {
    local socket="nurvak-bench-$$" pid="" before after waited=0
    local tmux=(tmux -L "$socket" -f /dev/null)
    "${tmux[@]}" new-session -d -x 80 -y 25 "exec '$nurvak' '$work/sample'" || return 0
    until "${tmux[@]}" capture-pane -p 2>/dev/null | grep -q "Enter Option:"; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt 100 ] || { "${tmux[@]}" kill-server; return 0; }
    done
    pid=$("${tmux[@]}" display-message -p '#{pane_pid}')
    [ "$(cat "/proc/$pid/comm")" = nurvak ] || { "${tmux[@]}" kill-server; return 0; }
    ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat"; }
    before=$(ticks)
    sleep 10
    after=$(ticks)
    "${tmux[@]}" kill-server
    awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "tmux_idle_ticks=%d tmux_idle_cpu_percent=%.4f\n", t, 100 * t / hz / 10 }'
}
if command -v tmux >/dev/null; then
    repeat tmux-idle tmux_idle
    report tmux-idle tmux_idle_cpu_percent tmux_idle_ticks
fi

echo "2. Bytes for one ] against a full repaint of the screen it leads to (sample board, 19 presses)"
for type in "$TERM" xterm-256color; do
    echo " TERM=$type"
    repeat "redraw-$type" env TERM="$type" "$bench" redraw 19 -- "$nurvak" "$work/sample"
    report "redraw-$type" next_bytes_median next_bytes_max full_bytes_median \
        ratio_percent_median ratio_percent_max first_frame_bytes
done

echo "3. Key to settled screen, 100 ] then 100 [ (300-record board)"
repeat latency "$bench" latency 100 -- "$nurvak" "$work/b300"
report latency key_median_ms key_p99_ms key_max_ms

# Beside many processes: a visit must cost what it cost at a14308e, before the editor looked
# for programs that hold USER.LST (1.2x of its system calls and key latency at most). The
# system calls of one ] are those of 150 presses less those of 50, over 100, counted after the
# start's one look through /proc. A14308E_BUILD names a build of a14308e to measure beside;
# without it, its figures measured on this machine beside 2,000 processes: 28.0 calls a key,
# 0.43 ms median key (2 January 2027, 04:45 UTC).
crowd=${CROWD:-2000}
echo "3b. A visit beside $crowd idle processes (300-record board), against a14308e"
calls_per_key() { # NURVAK
    local n lines=()
    for n in 50 150; do
        "$bench" crowd "$crowd" -- "$bench" keys "$(printf ']%.0s' $(seq $n))" -- \
            strace -f -qq -o "$work/trace-$n" "$1" "$work/b300" >/dev/null 2>&1
        local last
        last=$(grep -n 'readlink\|getdents64' "$work/trace-$n" | tail -1 | cut -d: -f1)
        lines+=($(($(wc -l <"$work/trace-$n") - ${last:-0})))
    done
    echo "calls_per_key=$(awk -v a="${lines[0]}" -v b="${lines[1]}" 'BEGIN { printf "%.2f", (b - a) / 100 }')"
}
if command -v strace >/dev/null; then
    repeat crowd-calls calls_per_key "$nurvak"
    report crowd-calls calls_per_key
fi
repeat crowd-latency "$bench" crowd "$crowd" -- "$bench" latency 100 -- "$nurvak" "$work/b300"
report crowd-latency crowd_processes key_median_ms key_p99_ms
base_calls=28.0 base_ms=0.43
if [ -n "${A14308E_BUILD:-}" ]; then
    repeat base-latency "$bench" crowd "$crowd" -- "$bench" latency 100 -- "$A14308E_BUILD/nurvak" "$work/b300"
    base_ms=$(while read -r line; do echo "$line" | field key_median_ms; done <"$work/base-latency" | median)
    if command -v strace >/dev/null; then
        repeat base-calls calls_per_key "$A14308E_BUILD/nurvak"
        base_calls=$(while read -r line; do echo "$line" | field calls_per_key; done <"$work/base-calls" | median)
    fi
fi
ms=$(while read -r line; do echo "$line" | field key_median_ms; done <"$work/crowd-latency" | median)
awk -v m="$ms" -v b="$base_ms" 'BEGIN { printf "  latency bound (median %s ms, at most 1.2 x %s ms): %s\n", m, b, (m <= 1.2 * b ? "met" : "NOT met") }'
if [ -s "$work/crowd-calls" ]; then
    calls=$(while read -r line; do echo "$line" | field calls_per_key; done <"$work/crowd-calls" | median)
    awk -v c="$calls" -v b="$base_calls" 'BEGIN { printf "  system-call bound (%s a key, at most 1.2 x %s): %s\n", c, b, (c <= 1.2 * b ? "met" : "NOT met") }'
fi

echo "4. USER.LST of 65536 records ($(stat -c %s "$work/big/DATA/USER.LST") bytes) against one of 2"
keys=']]]]]J65535\r[[[[[J2\r'
repeat mem-big "$bench" keys "$keys" -- "$nurvak" "$work/big"
repeat mem-two "$bench" keys 'J1\rJ1\r' -- "$nurvak" "$work/two"
echo " peak memory, kB (VmHWM of the running program)"
echo " 65536 records (keys: ]]]]] J65535 [[[[[ J2):"
report mem-big vmhwm_kb
echo " 2 records (keys: J1 J1):"
report mem-two vmhwm_kb
if [ -x /usr/bin/time ]; then
    echo " maximum resident set, kB (/usr/bin/time -v, the whole run)"
    for board in big two; do
        : >"$work/time-$board"
        for _ in $(seq "$runs"); do
            "$bench" keys 'J1\r' -- /usr/bin/time -v -o "$work/time" "$nurvak" "$work/$board" >/dev/null
            echo "maxrss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")" >>"$work/time-$board"
        done
        [ "$board" = big ] && echo " 65536 records:" || echo " 2 records:"
        report "time-$board" maxrss_kb
    done
fi
if command -v strace >/dev/null; then
    # Visits: the first record, five ], the jump, five [, the jump back: 13.
    "$bench" keys "$keys" -- strace -f -qq -e trace=openat,close,pread64,read,preadv,readv \
        -o "$work/trace" "$nurvak" "$work/big" >/dev/null
    # The calls on the descriptor that USER.LST was opened as, from that open to its close.
    reads=$(awk '
        open && $2 ~ "^(read|pread64|readv|preadv)\\(" fd "," { print }
        open && $2 ~ "^close\\(" fd "\\)" { open = 0 }
        /openat\(.*USER\.LST"/ { fd = $NF; open = 1 }' "$work/trace")
    echo " reads of USER.LST (strace; 13 visits expected)"
    printf '  %-28s %10s\n' "pread64 of 585 bytes" "$(echo "$reads" | grep -cE "^[0-9]+ +pread64\([0-9]+, .*, 585, [0-9]+\) = 585$")"
    printf '  %-28s %10s\n' "any read call" "$(echo "$reads" | grep -c .)"
    printf '  %-28s %s\n' "record numbers read" \
        "$(echo "$reads" | sed -n 's/.*, 585, \([0-9]*\)) = 585$/\1/p' | awk '{ printf "%d ", $1 / 585 }')"
else
    echo " (strace is not installed: reads not counted)"
fi
echo " J to the last record against J to record 2: Enter to settled screen, 20 of each"
repeat jump "$bench" jump 20 65535 -- "$nurvak" "$work/big"
report jump jump_last_median_ms jump_second_median_ms jump_last_p99_ms jump_second_p99_ms

echo "5. Start to the first frame (title banner), 20 starts a run (sample board)"
repeat startup "$bench" startup 20 -- "$nurvak" "$work/sample"
report startup first_byte_median_ms first_frame_median_ms first_frame_p99_ms

fi  # sections 1-5
echo "6. nurvak-slots beside C passes over the same USER.LST of 65536 records (output to /dev/null)"
# The floors, built here from bench/pass_*.c. Each round runs every pair one after the other,
# nurvak-slots first, and the editor's key latency after them, so that a slow spell of the
# machine falls on both sides of a pair; a ratio is taken per round.
cc=${CC:-cc}
for pass in pass_read pass_set pass_apply; do
    "$cc" -O2 -o "$work/$pass" "bench/$pass.c"
done
users=$work/big/DATA/USER.LST
# timed COMMAND...: wall-clock seconds of one run and, with /usr/bin/time, its maximum resident
# set; a run that fails prints nothing, which the report shows as "-".
timed() {
    local start end
    start=$(date +%s%N)
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -v -o "$work/time" "$@" >/dev/null || return 0
    else
        "$@" >/dev/null || return 0
    fi
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "seconds=%.4f ", ns / 1e9 }'
    [ -x /usr/bin/time ] && echo "maxrss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")"
    echo
}
# pair NAME PREPARE -- A... -- B...: PREPARE (untimed, may be :) before each side, then A
# (nurvak-slots) and B (its floor); one line a round: both times, A's memory, the ratio A/B.
pair() {
    local name=$1 prepare=$2 a=() b=() ta tb
    shift 3
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    eval "$prepare" >/dev/null
    ta=$(timed "${a[@]}")
    eval "$prepare" >/dev/null
    tb=$(timed "${b[@]}" | field seconds)
    echo "$ta" | awk -v b="$tb" '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] } }
        END { if (v["seconds"] != "" && b > 0) printf "program_s=%s floor_s=%s ratio=%.2f program_kb=%s\n",
              v["seconds"], b, v["seconds"] / b, v["maxrss_kb"] }' >>"$work/$name"
}
# spread NAME KEY...: the median of each key over the rounds, its lowest and highest.
spread() {
    local name=$1 key values
    shift
    for key in "$@"; do
        values=$(while read -r line; do echo "$line" | field "$key"; done <"$work/$name")
        printf '  %-12s median %8s   spread %s   (runs: %s)\n' "$key" "$(echo "$values" | median)" \
            "$(echo "$values" | sort -g | sed -n '1p;$p' | tr '\n' ' ' | sed 's/ $//;s/ / to /')" \
            "$(echo "$values" | tr '\n' ' ' | sed 's/ $//')"
    done
}
# The listing apply puts back: every record with slot 5 at 0. "Differs" sets slot 5 to 1 in
# every record first, so that each row of the listing differs from its record.
"$work/pass_set" batched "$users" 5 0
"$slots" list "$work/big" >"$work/listed"
same="'$work/pass_set' batched '$users' 5 0"
differ="'$work/pass_set' batched '$users' 5 1"
for name in list set-batched set-each apply-same apply-differ latency; do : >"$work/slots-$name"; done
for _ in $(seq "$runs"); do
    pair slots-list : -- "$slots" list "$work/big" -- "$work/pass_read" "$users"
    pair slots-set-batched : -- "$slots" set "$work/big" --all 5=0 -- "$work/pass_set" batched "$users" 5 0
    pair slots-set-each : -- "$slots" set "$work/big" --all 5=0 -- "$work/pass_set" each "$users" 5 0
    pair slots-apply-same "$same" -- "$slots" apply "$work/big" "$work/listed" -- "$work/pass_apply" compare "$users" "$work/listed"
    pair slots-apply-differ "$differ" -- "$slots" apply "$work/big" "$work/listed" -- "$work/pass_apply" write "$users" "$work/listed"
    "$bench" latency 100 -- "$nurvak" "$work/b300" | tr '\n' ' ' >>"$work/slots-latency"
    echo >>"$work/slots-latency"
done
echo " list (tsv) against one read pass printing the slots (target: ratio <= 1.5)"
spread slots-list ratio program_s floor_s program_kb
echo " set --all 5=0 against a lock, pread, pwrite, unlock of 64 records at a time (target: <= 2)"
spread slots-set-batched ratio program_s floor_s program_kb
echo " set --all 5=0 against the same one record at a time"
spread slots-set-each ratio program_s floor_s
echo " apply of an unchanged listing against reading it and comparing (target: <= 1.5)"
spread slots-apply-same ratio program_s floor_s program_kb
echo " apply where every record differs against writing each under its own lock (target: <= 1.5)"
spread slots-apply-differ ratio program_s floor_s program_kb
echo " the editor's key to settled screen in the same rounds (300-record board)"
spread slots-latency key_median_ms key_p99_ms
echo " 2 records (memory against the 65536 above)"
repeat slots-list-two timed "$slots" list "$work/two"
report slots-list-two seconds maxrss_kb
repeat slots-set-two timed "$slots" set "$work/two" --all 5=0
report slots-set-two seconds maxrss_kb
