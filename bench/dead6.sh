#!/bin/sh
# Run by bench/run.sh inside its network namespace, where the name in URL has
# a dead IPv6 address first: RUNS fetches by zarn and by curl, alternating;
# the seconds of each run go to RES/dead6.zarn and RES/dead6.curl.
# Usage: bench/dead6.sh ZARN URL OUTPUT JOBFILE RES RUNS
set -eu
. "$(dirname "$0")/lib.sh"
ZARN=$1 URL=$2 OUT=$3 JOB=$4 RES=$5 RUNS=$6

for r in $(seq "$RUNS"); do
    for p in zarn curl; do
        rm -f "$OUT"
        printf '%s\r\n%s\r\n' "$URL" "$OUT" > "$JOB"
        st=0
        t0=$(now_ns)
        case $p in
            zarn) "$ZARN" "$JOB" ;;
            curl) curl -s -o "$OUT" "$URL" ;;
        esac >/dev/null 2>&1 || st=$?
        t1=$(now_ns)
        if [ $st -ne 0 ] || [ "$(stat -c %s "$OUT" 2>/dev/null)" != 2048 ]; then
            echo "$p did not fetch $URL (exit $st)" >&2
            exit 1
        fi
        elapsed "$t0" "$t1" >> "$RES/dead6.$p"
        echo "  round $r $p $(tail -n1 "$RES/dead6.$p") s" >&2
    done
done
