#!/usr/bin/env bash
# Fails when a source file includes a header from a layer above its own. The layers are the
# folders of src/, numbered lowest first (1_base ... 7_app); a file may use its own layer and
# the ones below. Tests, tools, fuzz targets and the bench helper stand above every layer.
set -euo pipefail
cd "$(dirname "$0")/.."

layer_of() {  # the number in front of a layer folder's name, or nothing
    case $1 in
        [0-9]_*) printf '%s' "${1%%_*}" ;;
    esac
}

status=0
while IFS= read -r file; do
    folder=${file#src/}
    folder=${folder%%/*}
    own=$(layer_of "$folder")
    if [ -z "$own" ]; then
        echo "$file: not in a numbered layer folder" >&2
        status=1
        continue
    fi
    while IFS= read -r line; do
        included=${line#*\"}
        included=${included%%\"*}
        target=$(layer_of "${included%%/*}")
        if [ -z "$target" ]; then
            echo "$file: includes \"$included\", which names no layer" >&2
            status=1
        elif [ "$target" -gt "$own" ]; then
            echo "$file: includes \"$included\" from a layer above its own" >&2
            status=1
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
[ $status -eq 0 ] && echo "layers: every include runs downwards"
exit $status
