#!/bin/sh
# The manual page renders without a warning from groff or man, and fits a
# terminal of 80 columns.
# Usage: manual.sh PAGE
set -eu
page=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

groff -man -ww -z -Tutf8 "$page" 2>"$work/groff.err"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/man.err"
fail=0
for err in "$work/groff.err" "$work/man.err"; do
    if [ -s "$err" ]; then
        cat "$err" >&2
        fail=1
    fi
done
width=$(LC_ALL=C.UTF-8 wc -L <"$work/page.txt")
if [ "$width" -gt 80 ]; then
    echo "a rendered line is $width columns wide:" >&2
    LC_ALL=C.UTF-8 awk 'length > 80' "$work/page.txt" >&2
    fail=1
fi
if ! grep -q '^EXIT STATUS$' "$work/page.txt"; then
    echo "the page rendered without its sections" >&2
    fail=1
fi
exit $fail
