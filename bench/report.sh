#!/bin/sh
# Turns the samples of bench/run.sh (folder $RES, one number a line in files
# named STAGE.PROGRAM) into the Markdown table: medians, ratios, targets.
set -eu
. "$(dirname "$0")/lib.sh"

med() {
    if [ -s "$RES/$1.$2" ]; then median "$RES/$1.$2"; else echo nan; fi
}
runs() { if [ -s "$RES/$1.$2" ]; then wc -l < "$RES/$1.$2"; else echo 0; fi; }

# fmt SCALE DECIMALS VALUE
fmt() { awk -v s="$1" -v d="$2" -v v="$3" 'BEGIN { if (v == "nan") print "—"; else printf "%.*f\n", d, v * s }'; }

# ratio_row LABEL ZARN OTHER [TARGET]: a ratio line, marked when a target applies.
ratio_row() {
    awk -v l="$1" -v a="$2" -v b="$3" -v t="${4:-}" 'BEGIN {
        if (a == "nan" || b == "nan" || b == 0) { printf "| %s | — | %s | — |\n", l, (t == "" ? "—" : "≤ " t); exit }
        r = a / b
        if (t == "") { printf "| %s | %.2f | — | — |\n", l, r; exit }
        printf "| %s | %.2f | ≤ %s | %s |\n", l, r, t, (r <= t + 0 ? "pass" : "**miss**")
    }'
}

big_name="$BIG_MIB MiB"
[ "$BIG_MIB" != 1024 ] || big_name="1 GiB"

for p in zarn floor curl curl+sync wget wget+sync; do
    eval "big_$(echo "$p" | tr + _)=\$(med big $p)"
done
batch_spool=$(med batch zarn-spool)
for p in zarn floor curl wget; do
    eval "small_$p=\$(med small $p)"
    eval "batch_$p=\$(med batch $p)"
    eval "memone_$p=\$(med memone $p)"
    eval "membig_$p=\$(med membig $p)"
done
dead6_zarn=$(med dead6 zarn)
dead6_curl=$(med dead6 curl)

cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//')
mem_total=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
disk=$(df -PT "$OUTDIR" | awk 'NR == 2 { print $1 " (" $2 "), mounted on " $7 }')

cat <<EOF
# zarn benchmark

Date: $(date -u '+%Y-%m-%d %H:%M UTC'). Command: \`$COMMAND\`.

Machine: $cpu, $(nproc) cores, $mem_total memory; kernel $(uname -r);
output folder on $disk; load average before the run $LOAD_BEFORE, after it $LOAD_AFTER.
Server: nginx on 127.0.0.1 (sendfile on, access log off). Versions:
$(curl --version | head -n1 | cut -d' ' -f1-2), $(wget --version | head -n1 | cut -d' ' -f1-3), $(/usr/sbin/nginx -v 2>&1 | sed 's/.*: //').

## Medians

| work | zarn | floor | curl | curl + sync | wget | wget + sync |
| --- | ---: | ---: | ---: | ---: | ---: | ---: |
| big body, $big_name to disk, s ($(runs big zarn) runs) | $(fmt 1 3 "$big_zarn") | $(fmt 1 3 "$big_floor") | $(fmt 1 3 "$big_curl") | $(fmt 1 3 "$big_curl_sync") | $(fmt 1 3 "$big_wget") | $(fmt 1 3 "$big_wget_sync") |
| small job, 2 KiB, ms ($(runs small zarn) runs) | $(fmt 1000 2 "$small_zarn") | $(fmt 1000 2 "$small_floor") | $(fmt 1000 2 "$small_curl") | — | $(fmt 1000 2 "$small_wget") | — |
| batch, $BATCH_JOBS jobs by 4, s ($(runs batch zarn) batches) | $(fmt 1 3 "$batch_zarn") | $(fmt 1 3 "$batch_floor") | $(fmt 1 3 "$batch_curl") | — | $(fmt 1 3 "$batch_wget") | — |
| batch, $BATCH_JOBS jobs, \`zarn-spool -j 4\`, s ($(runs batch zarn-spool) batches) | $(fmt 1 3 "$batch_spool") | — | — | — | — | — |
| peak RSS, 1 MiB body, KiB ($(runs memone zarn) runs) | $(fmt 1 0 "$memone_zarn") | $(fmt 1 0 "$memone_floor") | $(fmt 1 0 "$memone_curl") | — | $(fmt 1 0 "$memone_wget") | — |
| peak RSS, $big_name body, KiB ($(runs membig zarn) runs) | $(fmt 1 0 "$membig_zarn") | $(fmt 1 0 "$membig_floor") | $(fmt 1 0 "$membig_curl") | — | $(fmt 1 0 "$membig_wget") | — |
| dead first address, 2 KiB, s ($(runs dead6 zarn) runs) | $(fmt 1 3 "$dead6_zarn") | — | $(fmt 1 3 "$dead6_curl") | — | — | — |

## Ratios zarn / other and targets

| ratio | value | target | mark |
| --- | ---: | ---: | --- |
$(ratio_row "big body: zarn / floor" "$big_zarn" "$big_floor" 1.15)
$(ratio_row "big body: zarn / curl + sync" "$big_zarn" "$big_curl_sync" 0.8)
$(ratio_row "big body: zarn / wget + sync" "$big_zarn" "$big_wget_sync")
$(ratio_row "big body: zarn / curl" "$big_zarn" "$big_curl")
$(ratio_row "big body: zarn / wget" "$big_zarn" "$big_wget")
$(ratio_row "small job: zarn / floor" "$small_zarn" "$small_floor" 1.5)
$(ratio_row "small job: zarn / curl" "$small_zarn" "$small_curl" 0.4)
$(ratio_row "small job: zarn / wget" "$small_zarn" "$small_wget" 0.6)
$(ratio_row "batch: zarn / floor" "$batch_zarn" "$batch_floor")
$(ratio_row "batch: zarn / curl" "$batch_zarn" "$batch_curl" 0.5)
$(ratio_row "batch: zarn / wget" "$batch_zarn" "$batch_wget")
$(ratio_row "batch: zarn-spool -j 4 / xargs -P 4 zarn" "$batch_spool" "$batch_zarn" 1.1)
$(ratio_row "peak RSS 1 MiB: zarn / floor" "$memone_zarn" "$memone_floor")
$(ratio_row "peak RSS 1 MiB: zarn / curl" "$memone_zarn" "$memone_curl" 0.999)
$(ratio_row "peak RSS 1 MiB: zarn / wget" "$memone_zarn" "$memone_wget" 0.999)
$(ratio_row "peak RSS $big_name: zarn / floor" "$membig_zarn" "$membig_floor")
$(ratio_row "peak RSS $big_name: zarn / curl" "$membig_zarn" "$membig_curl" 0.999)
$(ratio_row "peak RSS $big_name: zarn / wget" "$membig_zarn" "$membig_wget" 0.999)
$(ratio_row "dead first address: zarn / curl" "$dead6_zarn" "$dead6_curl")

| memory target | value | target | mark |
| --- | ---: | ---: | --- |
$(awk -v a="$memone_zarn" -v b="$membig_zarn" 'BEGIN {
    m = (a > b ? a : b); d = b - a; if (d < 0) d = -d
    printf "| zarn peak RSS, larger of the two bodies | %d KiB | ≤ 4096 KiB | %s |\n", m, (m <= 4096 ? "pass" : "**miss**")
    printf "| zarn peak RSS, %s body minus 1 MiB body | %d KiB | ≤ 256 KiB | %s |\n", "'"$big_name"'", d, (d <= 256 ? "pass" : "**miss**")
}')

| time target | value | target | mark |
| --- | ---: | ---: | --- |
$(awk -v t="$dead6_zarn" 'BEGIN {
    if (t == "nan") { print "| zarn, dead first address | — | ≤ 0.5 s | — |"; exit }
    printf "| zarn, dead first address | %.3f s | ≤ 0.5 s | %s |\n", t, (t <= 0.5 ? "pass" : "**miss**")
}')

How measured: programs alternate within each round. Big body: wall time from
start to exit (plus \`sync -d\` for the + sync columns), output deleted and the
system synced between runs, outside the timing. Small job: hyperfine without a
shell; each run is preceded by the same copy of a job-sized file (zarn needs a
fresh job file each run). Batch: \`xargs -P 4\`, job files made beforehand; the
zarn-spool row runs the same job files from their folder with
\`zarn-spool -j 4\` (its log lines, one per job, included).
Peak RSS: GNU time \`%M\`, started from the benchmark's shell; the $big_name
figures come from the big-body runs. The floor is bench/floor.c: one GET, a
1 MiB receive buffer, write, fdatasync. "≤ 0.999" stands for "below".
Dead first address: in a network namespace of the run's own, a name whose
first address (::1) swallows SYNs (a listener with a full accept queue) and
whose second (127.0.0.1) is nginx; wall time of each fetch, zarn and curl
alternating, timed inside the namespace.
EOF
