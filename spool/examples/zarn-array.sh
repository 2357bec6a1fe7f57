#!/bin/sh
#SBATCH --job-name=zarn
#SBATCH --output=logs/zarn-%A_%a.log
# zarn-array.sh [LIST]: one Slurm array task per line of LIST (default
# jobs.list), a list of job files on a file system all nodes share, one
# absolute path a line (so no line feeds in the names). Made before
# submitting, and submitted again as it is for whatever is left, with
# zarn-submit.sh, which splits it into arrays the cluster accepts:
#   mkdir -p logs && find "$PWD/spool" -maxdepth 1 -name '*.job' > jobs.list
#   ZARN_THROTTLE=50 zarn-submit.sh jobs.list
# A task whose job was stored by an earlier submission exits 0; one whose
# job was set aside in held/ exits 1, so sacct never shows it as a success.
# A job the network fails leaves its slot at once (exit 2) and is tried
# again by the next submission; ZARN_PAUSES (seconds, e.g. "5 20", each
# stretched by up to as much again so that many tasks do not retry at once)
# retries it within the task first, holding the slot meanwhile. Refused jobs and local failures (exit 1 or 3) go to
# held/ beside the job; exit 4 (another run has the job) is passed on.
# After exit 0 the HTTP status sorts the job as zarn-spool does: one that
# says "try later" (ZARN_RETRY_STATUS, by default 408 429 500 502 503 504,
# what a proxy gives for an origin that is down) stays and the task exits
# 2; one that needs a person (ZARN_HOLD_STATUS, by default 401 407) goes to
# held/ and the task exits 1. zarn runs the job as a hard link made in
# .zarn-array.run/ beside it, so the job itself is removed or held only
# while its name still names the file that ran: a job a producer renames
# onto the name meanwhile stays for the next submission.
list=${1:-jobs.list}
# shown TEXT: TEXT as zarn and zarn-spool show outside text: C0, DEL and C1
# controls (raw bytes 0x80-0x9F outside UTF-8, or UTF-8 U+0080-U+009F) as
# \xHH, and a backslash doubled where it would begin what reads as one.
shown() {
    printf '%s' "$1" | LC_ALL=C awk '
    BEGIN { for (i = 1; i < 256; i++) ord[sprintf("%c", i)] = i }
    function at(i) { return ord[substr(s, i, 1)] + 0 }
    function seq(i,    b, c, n, lo, hi, k) { # a well-formed UTF-8 sequence: its length
        b = at(i); lo = 128; hi = 191
        if (b >= 194 && b <= 223) n = 2
        else if (b >= 224 && b <= 239) { n = 3; if (b == 224) lo = 160; if (b == 237) hi = 159 }
        else if (b >= 240 && b <= 244) { n = 4; if (b == 240) lo = 144; if (b == 244) hi = 143 }
        else return 0
        c = at(i + 1); if (c < lo || c > hi) return 0
        for (k = 2; k < n; k++) { c = at(i + k); if (c < 128 || c > 191) return 0 }
        return n
    }
    function control(i,    b, n) { # whether the unit at i is a control; its length in len
        b = at(i); len = 1
        if (b < 32 || b == 127) return 1
        if (b < 128) return 0
        n = seq(i); if (n == 0) return b <= 159
        len = n; return b == 194 && at(i + 1) <= 159
    }
    { s = (NR > 1 ? s "\n" : "") $0 }
    END {
        for (i = 1; i <= length(s); i += n) {
            if (control(i)) { n = len; for (k = 0; k < n; k++) printf "\\x%02X", at(i + k); continue }
            n = len; c = substr(s, i, n)
            if (c == "\\" && i < length(s) && (substr(s, i + 1, 1) ~ /[x\\]/ || control(i + 1))) c = "\\\\"
            printf "%s", c
        }
    }'
}
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
    echo "zarn-array.sh: SLURM_ARRAY_TASK_ID is not set: submit it with sbatch --array" >&2
    exit 3
fi
case $SLURM_ARRAY_TASK_ID in
*[!0-9]*) printf '%s\n' "zarn-array.sh: bad SLURM_ARRAY_TASK_ID '$(shown "$SLURM_ARRAY_TASK_ID")'" >&2; exit 3 ;;
esac
job=$(sed -n "${SLURM_ARRAY_TASK_ID}p" "$list") || exit 3
if [ -z "$job" ]; then
    printf '%s\n' "zarn-array.sh: $(shown "$list") has no line $SLURM_ARRAY_TASK_ID" >&2
    exit 3
fi
held="$(dirname "$job")/held"
name=$(basename "$job")
stem=${name%.job}

# hold: moves the job into held/ under a name not taken there yet (NAME,
# then STEM.1.job, STEM.2.job, ...), as zarn-spool names them: an earlier held
# job of the same name is never replaced. ln makes the new name only if it
# is free, in one step, also on NFS.
hold() {
    if ! same; then
        printf '%s\n' "zarn-array.sh: $(shown "$job") was replaced while it ran: the new job stays" >&2
        return 0
    fi
    mkdir -p "$held" || return 1
    n=0
    target="$held/$name"
    while [ "$n" -lt 1000 ]; do
        if ln -P "$job" "$target" 2>/dev/null; then
            if [ "$(stat -Lc %d:%i "$target")" != "$identity" ]; then
                rm -f "$target" # replaced between the look and the link
                printf '%s\n' "zarn-array.sh: $(shown "$job") was replaced while it ran: the new job stays" >&2
                return 0
            fi
            same && rm -f "$job"
            return 0
        fi
        [ -e "$job" ] || [ -L "$job" ] || return 1
        n=$((n + 1))
        target="$held/$stem.$n.job"
    done
    printf '%s\n' "zarn-array.sh: no free name for $(shown "$job") in $(shown "$held")" >&2
    return 1
}

if [ ! -e "$job" ]; then
    if [ -e "$held/$name" ] || ls "$held/$stem".[0-9]*.job >/dev/null 2>&1; then
        printf '%s\n' "zarn-array.sh: $(shown "$job") is held: see $(shown "$held")" >&2
        exit 1
    fi
    exit 0 # stored by an earlier submission
fi

# same: whether the job's name still names the file that ran.
same() { [ "$(stat -Lc %d:%i "$job" 2>/dev/null)" = "$identity" ]; }

# run: runs zarn once on a private link of the job and sets status, as
# zarn's exit code, or 2 and 1 for an HTTP status to try later or to hold.
run=$(dirname "$job")/.zarn-array.run
private=$run/${SLURM_JOB_ID:-$$}.$name
console=$private.console
mkdir -p "$run" || exit 3
run() {
    rm -f "$private"
    # Where no link can be made (a symbolic link to another file system),
    # the job runs under its own name, and zarn deletes it by its status.
    ran=$private
    ln -L "$job" "$private" 2>/dev/null || ran=$job
    identity=$(stat -Lc %d:%i "$ran" 2>/dev/null) || identity=none
    zarn "$ran" >"$console" 2>&1
    status=$?
    cat "$console"
    http=$(sed -n 's/^Status Code is \([0-9][0-9]*\)\r\{0,1\}$/\1/p' "$console" | tail -n 1)
    rm -f "$private" "$console"
    if [ "$status" -eq 0 ] && [ -n "$http" ]; then
        for code in ${ZARN_RETRY_STATUS-408 429 500 502 503 504}; do
            [ "$http" != "$code" ] || status=2
        done
        for code in ${ZARN_HOLD_STATUS-401 407}; do
            [ "$http" != "$code" ] || status=1
        done
    fi
    # Stored: zarn deleted its link; the job goes while its name is the file that ran.
    if [ "$status" -eq 0 ] && [ "$ran" = "$private" ] && same; then
        rm -f "$job"
    fi
    return 0
}

run
for pause in ${ZARN_PAUSES:-}; do
    [ "$status" -eq 2 ] || break
    sleep $((pause + $(od -An -N2 -tu2 /dev/urandom) % (pause + 1)))
    run
done
case $status in
0 | 2 | 4) ;;
*) # refused, a local failure or a status that needs a person
    hold ;;
esac
exit "$status"
