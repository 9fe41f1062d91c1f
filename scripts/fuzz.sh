#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them, side by side, for a bounded
# time (seconds, first argument; 60 by default) over the seed corpora the project writes itself
# and any earlier findings kept in fuzz/regressions/TARGET/. New findings land in fuzz-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out="$PWD/fuzz-out"
# Findings of an earlier run stay until somebody has kept them in fuzz/regressions/: only the
# corpora, seeds and logs of a run are its own to start afresh.
if compgen -G "$out/findings/*/*" >/dev/null; then
    echo "fuzz-out/findings/ holds inputs of an earlier run: keep them in fuzz/regressions/" \
        "(and add a test), then remove fuzz-out/findings/" >&2
    exit 1
fi
. scripts/owner.sh
scripts/deps.sh build fuzz
continue_as_checkout_owner "$seconds"
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DNURVAK_FUZZ=ON -DNURVAK_TESTS=OFF

rm -rf "$out/corpus" "$out/seeds" "$out"/*.log
build-fuzz/nurvak-fuzz-seeds "$out/seeds"
pids=()
# Every fuzz/NAME_fuzz.cpp is a target, as CMake builds them.
targets=()
for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
done
for target in "${targets[@]}"; do
    mkdir -p "$out/corpus/$target" "$out/findings/$target"
    corpora=("$out/corpus/$target" "$out/seeds/$target")
    [ -d "fuzz/regressions/$target" ] && corpora+=("$PWD/fuzz/regressions/$target")
    # -rss_limit_mb keeps a target that leaks or balloons from taking the machine down.
    build-fuzz/"${target}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$out/findings/$target/" "${corpora[@]}" >"$out/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "fuzz $target: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$out/$target.log" || echo done)"
    else
        failed=1
        echo "fuzz $target: FAILED, see $out/$target.log and $out/findings/$target/" >&2
        tail -40 "$out/$target.log" >&2
    fi
done
exit $failed
