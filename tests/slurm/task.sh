#!/bin/sh
# The array script outside any cluster, with a zarn that keeps zarn's job
# contract: after exit 0 the HTTP status sorts the job (try later: it stays
# and the task exits 2; needs a person: held, exit 1), and a job a producer
# renames onto the name while zarn runs is never held, removed or lost;
# outside text in its messages is shown as zarn shows it.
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

# Outside text in the task's messages (here SLURM_ARRAY_TASK_ID, which a bad
# one shows) follows zarn's rule for shown text.
# text | as shown (both as printf %b takes them)
while IFS='|' read -r text want; do
    text=$(printf '%b' "$text")
    want=$(printf '%b' "$want")
    got=$(SLURM_ARRAY_TASK_ID="$text" sh "$script" 2>&1 >/dev/null || true)
    [ "$got" = "zarn-array.sh: bad SLURM_ARRAY_TASK_ID '$want'" ] || fail "shown as: $got"
done <<'CASES'
esc\033]0;t\007|esc\\x1B]0;t\\x07
c1\0233\061m|c1\\x9B1m
utf8c1\0302\0233\061m|utf8c1\\xC2\\x9B1m
caf\0303\0251 caf\0351|caf\0303\0251 caf\0351
\0342\0200\0256 \0340\0200\0200|\0342\0200\0256 \0340\\x80\\x80
del\0177 tab\t|del\\x7F tab\\x09
back\\x41 back\\slash b\\\033c a\\|back\\\\x41 back\\slash b\\\\\\x1Bc a\\
CASES

[ "$failures" -eq 0 ]
