#!/bin/sh
# The resume rows: a body cut at 90 % (bench/cutproxy.c drops it there, in
# front of a local nginx), then the rerun, for zarn and beside it `curl -C -`
# and `wget -c` on the same cut; and the changed-page table: the page
# replaced on the server between the cut and the rerun, the output's hash
# against the new page's. Writes the tables to stdout and bench/results-resume.md.
# Knobs: ZARN_BENCH_RESUME_MIB=1024 ZARN_BENCH_RESUME_RUNS=3
#        ZARN_BENCH_CHANGED_MIB=64 ZARN_BENCH_DIR=/var/tmp/zarn-bench
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/bench/lib.sh"

BIG_MIB=${ZARN_BENCH_RESUME_MIB:-1024}
RUNS=${ZARN_BENCH_RESUME_RUNS:-3}
CHANGED_MIB=${ZARN_BENCH_CHANGED_MIB:-64}
CACHE=${ZARN_BENCH_DIR:-/var/tmp/zarn-bench}

scripts/install-deps.sh bench
ZARN_TESTS=OFF scripts/build.sh >/dev/null
ZARN="$root/build/zarn"

work=$(make_work "$CACHE" resume)
cleanup() {
    stop_nginx "$work"
    [ -z "${cutpid:-}" ] || kill "$cutpid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/www" "$work/out" "$work/tmp" "$work/res"
chmod 755 "$work/www"
gcc -O2 -o "$work/cutproxy" bench/cutproxy.c

ensure_file "$CACHE/big-${BIG_MIB}MiB.bin" "$BIG_MIB"
ln -s "$CACHE/big-${BIG_MIB}MiB.bin" "$work/www/big.bin"
start_nginx "$work" "$work/www"
base="http://127.0.0.1:$PORT"
out="$work/out/page.bin"
res="$work/res"
cutport=$((PORT + 200))

# cut_run PROG PATH: the program's partial of PATH, cut at 90 %, through the cutting proxy.
cut_run() {
    size=$(stat -L -c %s "$work/www$2")
    curl -s -0 -D "$work/head" -o /dev/null "$base$2"
    rm -f "$work/ready" "$out"
    "$work/cutproxy" "$cutport" "$work/head" "$work/www$2" $((size * 9 / 10)) 1 "$work/ready" &
    cutpid=$!
    while [ ! -e "$work/ready" ]; do sleep 0.05; done
    proxy="http://127.0.0.1:$cutport"
    case $1 in
        zarn) printf '%s%s\r\n%s\r\n' "$base" "$2" "$out" > "$work/page.job"
              http_proxy=$proxy "$ZARN" "$work/page.job" ;;
        curl) curl -s -x "$proxy" -o "$out" "$base$2" ;;
        wget) wget -q --tries=1 -e use_proxy=yes -e http_proxy="$proxy" -O "$out" "$base$2" ;;
    esac >/dev/null 2>&1 && { echo "$1: the cut run did not fail" >&2; exit 1; }
    wait "$cutpid" || true
    cutpid=
    # The partial is on disk as after a reboot: the rerun pays only for its own writes.
    sync
}

# rerun PROG PATH: the program's own way to complete its partial.
rerun() {
    case $1 in
        zarn) "$ZARN" "$work/page.job" ;;
        curl) curl -s -C - -o "$out" "$base$2" ;;
        wget) wget -q -c -O "$out" "$base$2" ;;
    esac >"$work/console" 2>&1
}

echo "== $BIG_MIB MiB: a full zarn fetch, and each program's rerun after a cut at 90 %, $RUNS runs" >&2
cat "$work/www/big.bin" > /dev/null
want=$(sha256sum < "$work/www/big.bin")
for r in $(seq "$RUNS"); do
    rm -f "$out"
    printf '%s/big.bin\r\n%s\r\n' "$base" "$out" > "$work/page.job"
    sync
    t0=$(now_ns); "$ZARN" "$work/page.job" >/dev/null 2>&1; t1=$(now_ns)
    elapsed "$t0" "$t1" >> "$res/full"
    for p in zarn curl wget; do
        cut_run "$p" /big.bin
        t0=$(now_ns); st=0; rerun "$p" /big.bin || st=$?; t1=$(now_ns)
        elapsed "$t0" "$t1" >> "$res/rerun.$p"
        if [ "$(sha256sum < "$out")" = "$want" ]; then echo ok >> "$res/right.$p"; else echo wrong >> "$res/right.$p"; fi
        echo "  round $r $p rerun $(tail -n1 "$res/rerun.$p") s, exit $st, $(tail -n1 "$res/right.$p")" >&2
    done
done
full=$(median "$res/full")

echo "== changed page: $CHANGED_MIB MiB, cut at 90 %, replaced before the rerun" >&2
head -c $((CHANGED_MIB * 1048576)) /dev/urandom > "$work/old.bin"
head -c $((CHANGED_MIB * 1048576)) /dev/urandom > "$work/same.bin"
head -c $((CHANGED_MIB * 1048576 + 4096)) /dev/urandom > "$work/longer.bin"
changed_rows=
for change in same longer; do
    new=$(sha256sum < "$work/$change.bin" | cut -c1-12)
    for p in zarn curl wget; do
        cp "$work/old.bin" "$work/www/page.bin"
        touch -d '-2 minutes' "$work/www/page.bin"
        cut_run "$p" /page.bin
        # A real edit: new bytes, and a new time, so the server's validator changes.
        cp "$work/$change.bin" "$work/www/page.bin"
        st=0; rerun "$p" /page.bin || st=$?
        got=$(sha256sum < "$out" | cut -c1-12)
        verdict=wrong; [ "$got" = "$new" ] && verdict=right
        changed_rows="$changed_rows| $change length | $p | $new | $got | $(stat -c %s "$out") | $st | $verdict |
"
    done
done

{
    echo "Resuming: a ${BIG_MIB} MiB body cut at 90 % by the network, then the rerun (median of $RUNS; a full zarn fetch took ${full} s)."
    echo
    echo "| Program | Rerun (s) | Rerun / full zarn fetch | Output right |"
    echo "|---|---|---|---|"
    for p in zarn curl wget; do
        m=$(median "$res/rerun.$p")
        case $p in zarn) name="zarn (rerun of the job)" ;; curl) name='curl -C -' ;; wget) name='wget -c' ;; esac
        echo "| $name | $m | $(awk -v a="$m" -v b="$full" 'BEGIN { printf "%.3f", a / b }') | $(sort -u "$res/right.$p" | tr '\n' ' ')|"
    done
    echo
    echo "The page changed between the cut and the rerun (${CHANGED_MIB} MiB, new bytes and a new time on the server):"
    echo
    echo "| Change | Program | New page's sha256 | Output's sha256 | Output size | Exit | Output |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s' "$changed_rows"
    echo
    echo "nginx $(/usr/sbin/nginx -v 2>&1 | sed 's/.*\///'), $(curl --version | head -n1 | cut -d' ' -f1-2), $(wget --version | head -n1 | cut -d' ' -f1-3); $(nproc) cores; $(date -u +%Y-%m-%d)."
} | tee bench/results-resume.md
