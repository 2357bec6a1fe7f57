#!/bin/sh
# Benchmarks zarn beside curl, wget and the minimal C client (bench/floor.c)
# against a local nginx, and writes the table to stdout and bench/results.md.
# Knobs for quick trials (defaults give the full run):
#   ZARN_BENCH_BIG_MIB=1024     size of the big body
#   ZARN_BENCH_BIG_RUNS=5       big-body runs per program
#   ZARN_BENCH_SMALL_ROUNDS=5   small-job rounds (hyperfine each)
#   ZARN_BENCH_SMALL_RUNS=12    small-job runs per program and round
#   ZARN_BENCH_BATCH_JOBS=2000  jobs per batch
#   ZARN_BENCH_BATCH_ROUNDS=3   batches per program
#   ZARN_BENCH_MEM_RUNS=3       1 MiB peak-memory runs per program
#   ZARN_BENCH_DEAD_RUNS=10     dead-first-address runs per program
#   ZARN_BENCH_DIR=/var/tmp/zarn-bench  cache and work folder (must be on disk)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/bench/lib.sh"

BIG_MIB=${ZARN_BENCH_BIG_MIB:-1024}
BIG_RUNS=${ZARN_BENCH_BIG_RUNS:-5}
SMALL_ROUNDS=${ZARN_BENCH_SMALL_ROUNDS:-5}
SMALL_RUNS=${ZARN_BENCH_SMALL_RUNS:-12}
BATCH_JOBS=${ZARN_BENCH_BATCH_JOBS:-2000}
BATCH_ROUNDS=${ZARN_BENCH_BATCH_ROUNDS:-3}
MEM_RUNS=${ZARN_BENCH_MEM_RUNS:-3}
DEAD_RUNS=${ZARN_BENCH_DEAD_RUNS:-10}
CACHE=${ZARN_BENCH_DIR:-/var/tmp/zarn-bench}

scripts/install-deps.sh bench
ZARN_TESTS=OFF scripts/build.sh >/dev/null
ZARN="$root/build/zarn"

# Everything lives on the real disk: the outputs must be synced to a device.
mkdir -p "$CACHE"
chmod 755 "$CACHE"
work=$(mktemp -d "$CACHE/run.XXXXXX")
ns=zarn-bench-$$
cleanup() {
    stop_nginx "$work"
    stop_dead6 "$work/ns" "$ns"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$work"
mkdir -p "$work/www" "$work/out" "$work/jobs" "$work/res" "$work/tmp"
chmod 755 "$work/www"

FLOOR="$work/floor"
gcc -O2 -o "$FLOOR" bench/floor.c
gcc -O2 -o "$work/deadlisten" bench/deadlisten.c

ensure_file "$CACHE/big-${BIG_MIB}MiB.bin" "$BIG_MIB"
ln -s "$CACHE/big-${BIG_MIB}MiB.bin" "$work/www/big.bin"
head -c 1048576 /dev/urandom > "$work/www/one.bin"
head -c 2048 /dev/urandom > "$work/www/page.html"
chmod 644 "$work/www/one.bin" "$work/www/page.html"

start_nginx "$work" "$work/www"
base="http://127.0.0.1:$PORT"
out="$work/out"
res="$work/res"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# job FILE PATH OUTPUT: the zarn job file for one fetch.
job() { printf '%s%s\r\n%s\r\n' "$base" "$2" "$3" > "$1"; }

# fetch PROG PATH OUTPUT [MEMFILE]: one run, zarn's job file already written.
# The peak memory comes from GNU time exec'ed right here, never from a parent
# that could pass its own high-water mark on. Console text goes to files for
# every program alike; it is shown only when a run fails.
fetch() {
    mem=${4:-/dev/null}
    case $1 in
        zarn) /usr/bin/time -f %M -o "$mem" "$ZARN" "$work/jobs/one.job" ;;
        floor) /usr/bin/time -f %M -o "$mem" "$FLOOR" 127.0.0.1 "$PORT" "$2" "$3" ;;
        curl*) /usr/bin/time -f %M -o "$mem" curl -s -o "$3" "$base$2" ;;
        wget*) /usr/bin/time -f %M -o "$mem" wget -q -O "$3" "$base$2" ;;
    esac >"$work/console.out" 2>"$work/console.err" || return
    case $1 in
        *+sync) sync -d "$3" ;;
    esac
}

# failed PROG STATUS: reports a run that did not exit 0, and stops.
failed() {
    echo "$1 exited with $2" >&2
    cat "$work/console.out" "$work/console.err" >&2
    exit 1
}

check_size() {
    got=$(stat -c %s "$2" 2>/dev/null || echo missing)
    if [ "$got" != "$3" ]; then
        echo "$1: output $2 has size $got, expected $3" >&2
        exit 1
    fi
}

echo "== correctness: every program fetches the 1 MiB body byte for byte" >&2
for p in zarn floor curl wget; do
    rm -f "$out/check.bin"
    job "$work/jobs/one.job" /one.bin "$out/check.bin"
    fetch "$p" /one.bin "$out/check.bin" || failed "$p" $?
    cmp "$work/www/one.bin" "$out/check.bin"
    if [ "$p" = zarn ] && [ -e "$work/jobs/one.job" ]; then
        echo "zarn left its job file" >&2
        exit 1
    fi
done

echo "== big body: $BIG_MIB MiB to disk, $BIG_RUNS runs each" >&2
big_size=$((BIG_MIB * 1048576))
cat "$work/www/big.bin" > /dev/null   # the server reads from memory in every run
for r in $(seq "$BIG_RUNS"); do
    for p in zarn floor curl curl+sync wget wget+sync; do
        rm -f "$out/big.bin"
        job "$work/jobs/one.job" /big.bin "$out/big.bin"
        sync   # no earlier run's writeback may land on this one
        st=0
        t0=$(now_ns)
        fetch "$p" /big.bin "$out/big.bin" "$work/mem" || st=$?
        t1=$(now_ns)
        [ $st -eq 0 ] || failed "$p" $st
        check_size "$p" "$out/big.bin" "$big_size"
        elapsed "$t0" "$t1" >> "$res/big.$p"
        case $p in *+sync) ;; *) cat "$work/mem" >> "$res/membig.$p" ;; esac
        echo "  round $r $p $(tail -n1 "$res/big.$p") s" >&2
    done
done
rm -f "$out/big.bin"

echo "== peak memory: 1 MiB body, $MEM_RUNS runs each" >&2
for r in $(seq "$MEM_RUNS"); do
    for p in zarn floor curl wget; do
        rm -f "$out/one.bin"
        job "$work/jobs/one.job" /one.bin "$out/one.bin"
        fetch "$p" /one.bin "$out/one.bin" "$work/mem" || failed "$p" $?
        check_size "$p" "$out/one.bin" 1048576
        cat "$work/mem" >> "$res/memone.$p"
    done
done

echo "== small job: 2 KiB page, $SMALL_ROUNDS rounds of $SMALL_RUNS runs each" >&2
# Every program pays the same prepare step: zarn needs a fresh job file per
# run (it deletes it), the others copy a dummy of the same size.
job "$work/jobs/small.tmpl" /page.html "$out/small.html"
for r in $(seq "$SMALL_ROUNDS"); do
    hyperfine -N --style none --warmup 3 --runs "$SMALL_RUNS" \
        --export-json "$work/small.$r.json" \
        -n zarn --prepare "cp $work/jobs/small.tmpl $work/jobs/small.job" \
        "$ZARN $work/jobs/small.job" \
        -n floor --prepare "cp $work/jobs/small.tmpl $work/jobs/dummy.job" \
        "$FLOOR 127.0.0.1 $PORT /page.html $out/small.html" \
        -n curl --prepare "cp $work/jobs/small.tmpl $work/jobs/dummy.job" \
        "curl -s -o $out/small.html $base/page.html" \
        -n wget --prepare "cp $work/jobs/small.tmpl $work/jobs/dummy.job" \
        "wget -q -O $out/small.html $base/page.html" >/dev/null
    awk -v res="$res" '
        /"command":/ { split($0, q, "\""); name = q[4] }
        /"times":/ { on = 1; next }
        on && /\]/ { on = 0 }
        on { gsub(/[ ,]/, ""); print >> (res "/small." name) }' "$work/small.$r.json"
done
check_size wget "$out/small.html" 2048

echo "== batch: $BATCH_JOBS jobs, 4 at a time, $BATCH_ROUNDS batches each" >&2
mkdir -p "$work/jobs/batch.tmpl"
: > "$work/jobs/zarn.list"
: > "$work/jobs/floor.list"
: > "$work/jobs/curl.list"
: > "$work/jobs/wget.list"
i=0
while [ $i -lt "$BATCH_JOBS" ]; do
    o="$out/batch/$i.html"
    job "$work/jobs/batch.tmpl/$i.job" /page.html "$o"
    echo "$work/jobs/batch/$i.job" >> "$work/jobs/zarn.list"
    echo "127.0.0.1 $PORT /page.html $o" >> "$work/jobs/floor.list"
    echo "-s -o $o $base/page.html" >> "$work/jobs/curl.list"
    echo "-q -O $o $base/page.html" >> "$work/jobs/wget.list"
    i=$((i + 1))
done
for r in $(seq "$BATCH_ROUNDS"); do
    for p in zarn zarn-spool floor curl wget; do
        rm -rf "$out/batch" "$work/jobs/batch"
        mkdir "$out/batch"
        cp -r "$work/jobs/batch.tmpl" "$work/jobs/batch"
        sync
        case $p in
            zarn | zarn-spool) cmd="$ZARN"; n=1 ;;
            floor) cmd="$FLOOR"; n=4 ;;
            *) cmd=$p; n=4 ;;
        esac
        st=0
        t0=$(now_ns)
        if [ "$p" = zarn-spool ]; then
            # The same job files, run by the spool runner from their folder.
            "$root/build/zarn-spool" -j 4 "$work/jobs/batch" \
                >"$work/console.out" 2>"$work/console.err" || st=$?
        else
            xargs -P 4 -n $n "$cmd" < "$work/jobs/$p.list" \
                >"$work/console.out" 2>"$work/console.err" || st=$?
        fi
        t1=$(now_ns)
        [ $st -eq 0 ] || failed "$p batch" $st
        done_jobs=$(find "$out/batch" -type f -size 2048c | wc -l)
        left=0
        case $p in
            zarn*) left=$(find "$work/jobs/batch" -name '*.job' | wc -l) ;;
        esac
        if [ "$done_jobs" -ne "$BATCH_JOBS" ] || [ "$left" -ne 0 ]; then
            echo "$p: $done_jobs of $BATCH_JOBS outputs complete, $left job files left" >&2
            exit 1
        fi
        elapsed "$t0" "$t1" >> "$res/batch.$p"
        echo "  round $r $p $(tail -n1 "$res/batch.$p") s" >&2
    done
done
rm -rf "$out/batch"

echo "== dead first address: 2 KiB page, $DEAD_RUNS runs each" >&2
# The name's IPv6 address swallows SYNs, its IPv4 address serves the page:
# a client that waits out the first address takes its connect timeout.
main_port=$PORT
mkdir -p "$work/ns"
if start_dead6 "$work/ns" "$ns" "$work/deadlisten" "$work/www"; then
    ip netns exec "$ns" sh bench/dead6.sh "$ZARN" "http://dead6.test:$DEAD6_PORT/page.html" \
        "$out/dead6.html" "$work/jobs/dead6.job" "$res" "$DEAD_RUNS"
else
    echo "  skipped: no network namespace here (needs root and iproute2)" >&2
fi
stop_dead6 "$work/ns" "$ns"
PORT=$main_port

cmd="$(env | grep '^ZARN_BENCH_' | sort | tr '\n' ' ')bench/run.sh"
RES="$res" OUTDIR="$out" BIG_MIB="$BIG_MIB" BATCH_JOBS="$BATCH_JOBS" \
    LOAD_BEFORE="$load_before" LOAD_AFTER="$(cut -d' ' -f1-3 /proc/loadavg)" COMMAND="$cmd" \
    sh bench/report.sh | tee bench/results.md
