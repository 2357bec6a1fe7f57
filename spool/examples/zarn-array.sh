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
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
    echo "zarn-array.sh: SLURM_ARRAY_TASK_ID is not set: submit it with sbatch --array" >&2
    exit 3
fi
case $SLURM_ARRAY_TASK_ID in
*[!0-9]*) echo "zarn-array.sh: bad SLURM_ARRAY_TASK_ID '$SLURM_ARRAY_TASK_ID'" >&2; exit 3 ;;
esac
job=$(sed -n "${SLURM_ARRAY_TASK_ID}p" "$list") || exit 3
if [ -z "$job" ]; then
    echo "zarn-array.sh: $list has no line $SLURM_ARRAY_TASK_ID" >&2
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
        echo "zarn-array.sh: $job was replaced while it ran: the new job stays" >&2
        return 0
    fi
    mkdir -p "$held" || return 1
    n=0
    target="$held/$name"
    while [ "$n" -lt 1000 ]; do
        if ln -P "$job" "$target" 2>/dev/null; then
            if [ "$(stat -Lc %d:%i "$target")" != "$identity" ]; then
                rm -f "$target" # replaced between the look and the link
                echo "zarn-array.sh: $job was replaced while it ran: the new job stays" >&2
                return 0
            fi
            same && rm -f "$job"
            return 0
        fi
        [ -e "$job" ] || [ -L "$job" ] || return 1
        n=$((n + 1))
        target="$held/$stem.$n.job"
    done
    echo "zarn-array.sh: no free name for $job in $held" >&2
    return 1
}

if [ ! -e "$job" ]; then
    if [ -e "$held/$name" ] || ls "$held/$stem".[0-9]*.job >/dev/null 2>&1; then
        echo "zarn-array.sh: $job is held: see $held" >&2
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
