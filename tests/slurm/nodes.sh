#!/bin/sh
# A spool of 300 jobs on a three-node cluster whose MaxArraySize is 51, so
# zarn-submit.sh makes six arrays; one node's slurmd is killed while the
# first submission runs. Checks that tasks ran on every node, that the
# second submission completed every job with nothing lost (each page byte
# for byte, the 404s empty, the refused ones still in the spool, the ones
# with a missing folder held), and that no job was fetched to its end twice.
# Usage: nodes.sh SOURCE_DIR ZARN
set -eu
source=$1
work=$(mktemp -d)
chmod 755 "$work" # nginx workers, which drop root, read the pages below it
run=$work/run
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Kills n2's slurmd once the first submission has 60 tasks done.
killer() {
    i=0
    while [ $i -lt 1800 ]; do
        if [ -s "$run/submission1.ids" ] && [ -s "$run/slurm/jobcomp.txt" ] &&
            [ "$(wc -l <"$run/slurm/jobcomp.txt")" -ge 60 ] && [ -s "$run/slurm/slurmd-n2.pid" ]; then
            kill -9 "$(cat "$run/slurm/slurmd-n2.pid")" && echo killed >"$work/killed"
            return
        fi
        sleep 0.1
        i=$((i + 1))
    done
}
killer &
killer_pid=$!
trap 'kill $killer_pid 2>/dev/null || true; rm -rf "$work"' EXIT

ZARN=$2 ZARN_SLURM_WORK="$run" ZARN_SLURM_WAIT=240 ZARN_SLURM_NODES=3 ZARN_SLURM_JOBS=300 \
    ZARN_SLURM_MAX_ARRAY=51 timeout 600 sh "$source/scripts/run-slurm-sample.sh" >"$work/outcome" 2>"$work/steps" || {
    cat "$work/steps" "$work/outcome" >&2
    tail -n 30 "$run/slurm/slurmctld.log" >&2 2>/dev/null || true
    exit 1
}
cat "$work/outcome"
wait $killer_pid || true
[ -e "$work/killed" ] || fail "n2's slurmd was never killed"
[ "$(wc -l <"$run/submission1.ids")" = 6 ] || fail "300 jobs did not make six arrays of 50"
for node in n1 n2 n3; do
    grep -q "NodeList=$node " "$run/slurm/jobcomp.txt" || fail "no task ran on $node"
done

# Each zarn run that got a reply to its end printed a status line after the
# output path it was given: how many each output got, over every task log.
cat "$run"/logs/*.log | awk '/^Output file is: / { out = substr($0, 17) }
    /^Status Code is / { ends[out]++ } END { for (o in ends) print ends[o], o }' >"$work/ends"
awk '$1 > 1' "$work/ends" | while read -r n out; do
    echo "FAIL: $out was fetched to its end $n times" >&2
    echo >>"$work/twice"
done
[ ! -e "$work/twice" ] || failures=$((failures + 1))

i=1
while [ $i -le 300 ]; do
    job=$(printf 'job%04d.job' $i)
    case $((i % 20)) in
    5)
        [ ! -e "$run/spool/$job" ] && [ -f "$run/out/good/404-$i.html" ] && [ ! -s "$run/out/good/404-$i.html" ] ||
            fail "$job (404): not done"
        ;;
    10) [ -e "$run/spool/$job" ] || fail "$job (refused port): its job file is gone" ;;
    15) [ -e "$run/spool/held/$job" ] && [ ! -e "$run/spool/$job" ] || fail "$job (missing folder): not held" ;;
    *)
        [ ! -e "$run/spool/$job" ] || fail "$job: still in the spool"
        cmp -s "$run/www/page-$i.bin" "$run/out/good/page-$i.bin" || fail "$job: output differs"
        ;;
    esac
    i=$((i + 1))
done
[ "$failures" -eq 0 ] || exit 1
