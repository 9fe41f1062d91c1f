#!/usr/bin/env bash
# Fails when a source file includes a project header that is neither in its own folder nor in a
# layer of a strictly lower number. The layers are the folders of src/, numbered lowest first;
# folders that stand side by side share a number (2_console and 2_host, 3_terminal, 3_data and
# 3_screens) and so may not use each other. Includes in quotes and in angle brackets both
# count: the compiler finds a project header either way. Tests, tools, fuzz targets and the
# bench helper stand above every layer.
set -euo pipefail
cd "$(dirname "$0")/.."

layer_of() {  # the number in front of a layer folder's name, or nothing
    case $1 in
        [0-9]_*) printf '%s' "${1%%_*}" ;;
    esac
}

# The folders of src/, each a layer: a header named by a folder's name is the project's own.
folders=" $(cd src && find . -mindepth 1 -maxdepth 1 -type d -printf '%f ') "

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
        included=${line#*include}
        included=${included#"${included%%[\"<]*}"}
        quoted=${included:0:1}
        closing='"'
        [ "$quoted" = "<" ] && closing='>'
        included=${included:1}
        included=${included%%[\">]*}
        top=${included%%/*}
        # In angle brackets a header is the system's unless its first part names a folder of
        # src/ or looks like a layer.
        if [ "$quoted" = "<" ] && [ -z "$(layer_of "$top")" ] && [[ $folders != *" $top "* ]]; then
            continue
        fi
        target=$(layer_of "$top")
        if [ -z "$target" ] || [[ $folders != *" $top "* ]]; then
            echo "$file: includes $quoted$included$closing, which names no layer" >&2
            status=1
        elif [ "$top" != "$folder" ] && [ "$target" -ge "$own" ]; then
            echo "$file: includes $quoted$included$closing from $top, which is not below $folder" >&2
            status=1
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file" || true)
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
[ $status -eq 0 ] && echo "layers: every include runs to its own folder or a lower layer"
exit $status
