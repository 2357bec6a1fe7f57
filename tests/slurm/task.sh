#!/bin/sh
# The array script outside any cluster, with a zarn that keeps zarn's job
# contract: after exit 0 the HTTP status sorts the job (try later: it stays
# and the task exits 2; needs a person: held, exit 1), and a job a producer
# renames onto the name while zarn runs is never held, removed or lost.
# Usage: task.sh SOURCE_DIR
set -eu
script=$(cd "$1" && pwd)/spool/examples/zarn-array.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
job=$work/spool/page.job
echo "$job" >"$work/jobs.list"
# The job file says: EXIT [STATUS [requeue]]. As zarn, the fake deletes its
# job file after exit 0 only if the name is still the file it read.
cat >"$work/bin/zarn" <<FAKE
#!/bin/sh
read -r code status requeue <"\$1"
identity=\$(stat -Lc %d:%i "\$1")
[ -z "\$requeue" ] || { echo new >"$job.tmp" && mv "$job.tmp" "$job"; }
[ -z "\$status" ] || echo "Status Code is \$status"
[ "\$code" != 0 ] || [ "\$(stat -Lc %d:%i "\$1")" != "\$identity" ] || rm -f "\$1"
exit "\$code"
FAKE
chmod +x "$work/bin/zarn"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# job file | task exit | left in the spool | left in held/
while IFS='|' read -r text want spooled held; do
    rm -rf "$work/spool" && mkdir "$work/spool"
    echo "$text" >"$job"
    code=0
    (cd "$work" && PATH="$work/bin:$PATH" SLURM_ARRAY_TASK_ID=1 sh "$script" jobs.list) >/dev/null 2>&1 || code=$?
    [ "$code" = "$want" ] || fail "$text: task exited $code, wanted $want"
    got=$(cat "$job" 2>/dev/null || true)
    [ "$got" = "$spooled" ] || fail "$text: spool holds '$got', wanted '$spooled'"
    got=$(cat "$work/spool/held/page.job" 2>/dev/null || true)
    [ "$got" = "$held" ] || fail "$text: held/ holds '$got', wanted '$held'"
done <<CASES
0 200|0||
0 404|0||
0 503|2|0 503|
0 429|2|0 429|
0 401|1||0 401
2|2|2|
1|1||1
1 - requeue|1|new|
0 503 requeue|2|new|
0 200 requeue|0|new|
0 401 requeue|1|new|
CASES

[ "$failures" -eq 0 ]
