#!/usr/bin/env bash
# Measures the real program in an 80x25 pseudo-terminal (build/nurvak-bench), and the command
# build/nurvak-slots on the same boards, and prints each figure as the median of RUNS repeated
# runs, with every run's value beside it. What each
# figure means and the targets: docs/PERFORMANCE.md.
#
#   bench/measure.sh [BUILD_DIR]        (RUNS=3 by default; TERM_TYPE=tmux-256color)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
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

echo "6. nurvak-slots on the USER.LST of 65536 records against the one of 2 (output to /dev/null)"
# The yardsticks, built here from the source below: a one-pass read of the slots (64 records a
# read, their slots summed, nothing printed but the sum), and a pass that locks, reads, writes
# and unlocks each record (slot 5 set to 0, as set --all 5=0) with one flush at the end.
cat >"$work/passes.c" <<'PASSES'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
enum { kRecord = 585, kSlots = 431, kBatch = 64 };
static int lock_record(int fd, short type, long n) {
    struct flock lock = {.l_type = type, .l_whence = SEEK_SET, .l_start = n * kRecord, .l_len = kRecord};
    return fcntl(fd, F_OFD_SETLK, &lock);
}
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int fd = open(argv[2], strcmp(argv[1], "read") == 0 ? O_RDONLY : O_RDWR);
    if (fd < 0) return 1;
    off_t size = lseek(fd, 0, SEEK_END);
    long records = size / kRecord;
    static unsigned char batch[kBatch * kRecord];
    if (strcmp(argv[1], "read") == 0) {
        unsigned long sum = 0;
        for (long first = 1; first < records; first += kBatch) {
            long count = records - first < kBatch ? records - first : kBatch;
            if (pread(fd, batch, count * kRecord, first * kRecord) != count * kRecord) return 1;
            for (long i = 0; i < count; ++i)
                for (int k = 0; k < 15; ++k) sum += batch[i * kRecord + kSlots + k];
        }
        printf("%lu\n", sum);
    } else {
        unsigned char record[kRecord];
        for (long n = 1; n < records; ++n) {
            if (lock_record(fd, F_WRLCK, n) != 0) return 1;
            if (pread(fd, record, kRecord, n * kRecord) != kRecord) return 1;
            record[kSlots + 4] = 0;
            if (pwrite(fd, record, kRecord, n * kRecord) != kRecord) return 1;
            lock_record(fd, F_UNLCK, n);
        }
        if (fdatasync(fd) != 0) return 1;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
PASSES
cc -O2 -o "$work/passes" "$work/passes.c"
# timed NAME COMMAND...: wall-clock seconds of one run and, with /usr/bin/time, its maximum
# resident set; a run that fails prints nothing, which the report shows as "-".
timed() {
    local start end
    start=$(date +%s%N)
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -v -o "$work/time" "$@" >/dev/null || return 0
    else
        "$@" >/dev/null || return 0
    fi
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "seconds=%.3f ", ns / 1e9 }'
    [ -x /usr/bin/time ] && echo "maxrss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")"
    echo
}
# side NAME A... -- B...: A and B run one after the other, RUNS times; each run's ratio A/B.
side() {
    local name=$1 a=() b=()
    shift
    while [ "$1" != -- ]; do a+=("$1"); shift; done
    shift
    b=("$@")
    : >"$work/$name"
    for _ in $(seq "$runs"); do
        ta=$(timed "${a[@]}" | field seconds)
        tb=$(timed "${b[@]}" | field seconds)
        awk -v a="$ta" -v b="$tb" 'BEGIN { if (a != "" && b > 0) printf "program_s=%.3f yardstick_s=%.3f ratio=%.2f\n", a, b, a / b }' >>"$work/$name"
    done
}
users=$work/big/DATA/USER.LST
echo " 65536 records, side by side with the yardsticks (ratio: nurvak-slots / yardstick; target <= 2)"
side side-list "$slots" list "$work/big" -- "$work/passes" read "$users"
echo "  list (tsv) against the one-pass read of the slots"
report side-list program_s yardstick_s ratio
