#!/bin/sh
# zarn-submit.sh [LIST [SBATCH OPTION...]]: submits zarn-array.sh for every
# line of LIST (default jobs.list), in arrays no larger than the cluster
# allows (MaxArraySize, read from scontrol), and prints each array job's id,
# one a line. Each array reads a part of the list of its own while it runs,
# LIST.STAMP.NNNN, new for each submission so that a resubmission never
# changes the list of an array still running: remove them once theirs ended.
# Options after LIST go to sbatch as they are (e.g. --array throttle %50 is
# given with ZARN_THROTTLE=50; partition and account with -p and -A).
set -eu
list=${1:-jobs.list}
[ $# -gt 0 ] && shift
script=$(dirname "$0")/zarn-array.sh
[ -f "$script" ] || script=zarn-array.sh
if [ ! -s "$list" ]; then
    echo "zarn-submit.sh: $list is empty or missing: nothing to submit" >&2
    exit 0
fi
max=$(scontrol show config | sed -n 's/^MaxArraySize *= *\([0-9]*\).*/\1/p')
case $max in
'' | *[!0-9]*) echo "zarn-submit.sh: cannot read MaxArraySize from scontrol show config" >&2; exit 3 ;;
esac
# Array indices run from 0 to MaxArraySize - 1; the tasks count from 1.
size=$((max - 1))
if [ "$size" -lt 1 ]; then
    echo "zarn-submit.sh: MaxArraySize $max leaves no room for an array" >&2
    exit 3
fi
stamp=$(date +%Y%m%d%H%M%S).$$
split -l "$size" -d -a 4 "$list" "$list.$stamp."
for part in "$list.$stamp".*; do
    tasks=$(wc -l <"$part")
    id=$(sbatch --parsable --array=1-"$tasks"${ZARN_THROTTLE:+%$ZARN_THROTTLE} "$@" "$script" "$part")
    echo "${id%%;*}"
done
