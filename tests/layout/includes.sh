#!/bin/sh
# Includes point down only: a folder of src/ may include its own headers and
# those of folders in a lower layer, never a folder beside it or above it.
# Usage: includes.sh SRC_DIR
set -eu
src=$1

# Layers from the top; folders on one line share a layer and may not include
# one another.
layers='driver
fetch
job report
inet
http term store
tls
auth net url
compat
util'

rank() {
    printf '%s\n' "$layers" | awk -v f="$1" '{ for (i = 1; i <= NF; i++) if ($i == f) print NR }'
}

fail=0
for dir in "$src"/*/; do
    folder=$(basename "$dir")
    own=$(rank "$folder")
    if [ -z "$own" ]; then
        echo "src/$folder is in no layer: add it to tests/layout/includes.sh" >&2
        fail=1
        continue
    fi
    # Each quoted include names its folder first: "net/Socket.h".
    for file in "$dir"*; do
        grep -o '^#include "[^"/]*/' "$file" | sed 's/^#include "//; s#/$##' | sort -u | while read -r target; do
            [ "$target" = "$folder" ] && continue
            theirs=$(rank "$target")
            if [ -z "$theirs" ] || [ "$theirs" -le "$own" ]; then
                echo "$(basename "$file") in src/$folder includes src/$target, which is not below it" >&2
                echo x
            fi
        done
    done | grep -q x && fail=1
done
exit "$fail"
