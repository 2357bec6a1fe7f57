# Shared by the spool runner's tests (sourced, POSIX sh). The caller sets
# SPOOL_BINARY (the built zarn-spool) and FAKE_ZARN (fake-zarn.sh).
# setup makes $work with bin/zarn-spool beside the fake as bin/zarn (the
# runner takes the zarn beside it), the spool $spool and records in $rec.
set -eu

setup() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/bin" "$work/spool" "$work/rec"
    cp "$SPOOL_BINARY" "$work/bin/zarn-spool"
    cp "$FAKE_ZARN" "$work/bin/zarn"
    chmod +x "$work/bin/zarn"
    spool=$work/spool
    rec=$work/rec
    failures=0
}

# job NAME PLAN [RECORD]: a job file for the fake; RECORD defaults to NAME.
job() {
    printf '%s\r\n%s\r\n' "$2" "$rec/${3:-$1}" >"$spool/$1"
}

# runs RECORD: how often the fake ran that job.
runs() { grep -c '^run' "$rec/$1" 2>/dev/null || echo 0; }

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

expect_eq() { # WHAT GOT WANTED
    [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"
}

expect_file() { [ -e "$1" ] || fail "missing: $1"; }
expect_gone() { [ ! -e "$1" ] || fail "still there: $1"; }

# run_spool ARGS...: runs the runner, keeping its exit code in $code and its
# standard error in $work/err.
run_spool() {
    code=0
    "$work/bin/zarn-spool" "$@" 2>"$work/err" || code=$?
}

# wait_for FILE: waits up to 30 s for FILE to appear.
wait_for() {
    i=0
    while [ ! -e "$1" ]; do
        i=$((i + 1))
        if [ $i -gt 600 ]; then
            fail "waited 30 s for $1"
            return 1
        fi
        sleep 0.05
    done
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "--- runner's standard error:" >&2
        cat "$work/err" >&2 2>/dev/null || true
        exit 1
    fi
    exit 0
}
