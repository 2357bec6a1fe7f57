#!/bin/sh
# The array script outside any cluster, with a zarn that refuses every job:
# a held job never replaces an earlier held job of the same name, and a
# task whose job was held under a numbered name still says it is held.
# Usage: held.sh SOURCE_DIR
set -eu
script=$(cd "$1" && pwd)/spool/examples/zarn-array.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/spool"
printf '#!/bin/sh\nexit 3\n' >"$work/bin/zarn"
chmod +x "$work/bin/zarn"
echo "$work/spool/page.job" >"$work/jobs.list"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
task() { # task N: runs the array task, prints its exit code
    code=0
    (cd "$work" && PATH="$work/bin:$PATH" SLURM_ARRAY_TASK_ID=1 sh "$script" jobs.list) 2>"$work/err" || code=$?
    echo "$code"
}

for text in first second third; do
    echo "$text" >"$work/spool/page.job"
    [ "$(task)" = 3 ] || fail "held task of the $text job did not exit 3"
    [ ! -e "$work/spool/page.job" ] || fail "the $text job is still in the spool"
done
[ "$(cat "$work/spool/held/page.job")" = first ] || fail "held/page.job is not the first job"
[ "$(cat "$work/spool/held/page.1.job")" = second ] || fail "held/page.1.job is not the second job"
[ "$(cat "$work/spool/held/page.2.job")" = third ] || fail "held/page.2.job is not the third job"

# Resubmitted: the job is gone from the spool and held, so the task says so.
[ "$(task)" = 1 ] || fail "a task whose job is held did not exit 1"
grep -q 'is held' "$work/err" || fail "a task whose job is held did not say so"
rm "$work/spool/held/page.job"
[ "$(task)" = 1 ] || fail "a task whose job is held only as page.1.job did not exit 1"

[ "$failures" -eq 0 ]
