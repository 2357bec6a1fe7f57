#!/bin/sh
# Starts a one-node Slurm cluster on loopback (munged and slurmctld/slurmd
# with their own key, configuration and state in a temporary folder), serves
# pages from nginx on loopback, and runs a spool of 200 jobs as a Slurm
# array with share/doc/zarn/examples/zarn-array.sh: most good, some 404,
# some to a refused port, some with a missing output folder. Then submits the
# same list once more for what is left and prints the outcome. Everything it
# started is stopped by pid at the end. Run as root.
# Settings:
#   ZARN=PATH             a built zarn; without it, zarn is built in build/
#   ZARN_SLURM_WORK=DIR   keep the work (spool, outputs, job completion file,
#                         logs) in DIR, for a look later; nginx reads pages
#                         below it, so its parents must be open to others
#   ZARN_SLURM_WAIT=240   seconds each submission may take
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/bench/lib.sh"
scripts/install-deps.sh slurm
if [ -z "${ZARN:-}" ]; then
    ZARN_TESTS=OFF scripts/build.sh >/dev/null
    ZARN=$root/build/zarn
fi
wait_limit=${ZARN_SLURM_WAIT:-240}

if [ -n "${ZARN_SLURM_WORK:-}" ]; then
    work=$ZARN_SLURM_WORK
    mkdir -p "$work"
    keep=1
else
    work=$(mktemp -d /tmp/zarn-slurm.XXXXXX)
    keep=0
fi
work=$(cd "$work" && pwd)
stop_pid() { # PIDFILE
    if [ -s "$1" ]; then
        pid=$(cat "$1")
        kill "$pid" 2>/dev/null || return 0
        # Each daemon gets 10 s to write its state and go.
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
            sleep 0.1
            i=$((i + 1))
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
}
cleanup() {
    stop_pid "$work/slurm/slurmd.pid"
    stop_pid "$work/slurm/slurmctld.pid"
    stop_pid "$work/munge/munged.pid"
    stop_nginx "$work"
    [ "$keep" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$work"
mkdir -p "$work/www" "$work/tmp" "$work/spool" "$work/out" "$work/logs" "$work/bin" \
    "$work/munge" "$work/slurm/state" "$work/slurm/spool"

# A port nobody listens on: in neither /proc/net/tcp nor tcp6 in state LISTEN.
free_port() { # FIRST
    port=$1
    while awk -v p="$(printf '%04X' "$port")" '$4 == "0A" && $2 ~ (":" p "$") { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null; do
        port=$((port + 1))
    done
    echo "$port"
}

echo "== munged, with its own key, socket and pid file in $work/munge" >&2
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$work/munge/munge.key"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
    --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
    --seed-file="$work/munge/munged.seed"

echo "== slurmctld and slurmd on 127.0.0.1" >&2
host=$(hostname -s)
ctld_port=$(free_port 16817)
slurmd_port=$(free_port $((ctld_port + 1)))
conf=$work/slurm/slurm.conf
cat >"$conf" <<EOF
ClusterName=zarnsample
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$work/slurm/jobcomp.txt
SchedulerType=sched/backfill
# Start tasks as soon as slots free up, not in batches every few seconds.
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
MaxArraySize=1001
# Eight task slots on the node whatever its cores: the tasks mostly wait.
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=8 State=UNKNOWN
PartitionName=sample Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
cat >"$work/slurm/cgroup.conf" <<EOF
CgroupPlugin=cgroup/v1
IgnoreSystemd=yes
EOF
export SLURM_CONF="$conf"
slurmctld -f "$conf"
slurmd -f "$conf"
i=0
until [ "$(sinfo -h -o %T 2>/dev/null)" = idle ]; do
    i=$((i + 1))
    if [ $i -gt 300 ]; then
        echo "the node did not come up within 30 s:" >&2
        sinfo >&2 || true
        tail -n 20 "$work/slurm/slurmctld.log" "$work/slurm/slurmd.log" >&2 || true
        exit 1
    fi
    sleep 0.1
done

echo "== nginx and a spool of 200 jobs" >&2
start_nginx "$work" "$work/www"
base="http://127.0.0.1:$PORT"
refused=$(free_port 17900)
mkdir "$work/out/good"
i=1
while [ $i -le 200 ]; do
    name=$(printf 'job%03d.job' $i)
    if [ $((i % 20)) -eq 5 ]; then # 10 to a missing page
        url="$base/missing-$i.html" out="$work/out/good/404-$i.html"
    elif [ $((i % 20)) -eq 10 ]; then # 10 to a port nobody listens on
        url="http://127.0.0.1:$refused/$i.html" out="$work/out/good/refused-$i.html"
    elif [ $((i % 20)) -eq 15 ]; then # 10 into a folder that does not exist
        url="$base/page-$i.bin" out="$work/out/missing/page-$i.bin"
    else
        url="$base/page-$i.bin" out="$work/out/good/page-$i.bin"
    fi
    head -c $((i * 131)) /dev/urandom >"$work/www/page-$i.bin"
    printf '%s\r\n%s\r\n' "$url" "$out" >"$work/spool/$name"
    i=$((i + 1))
done
chmod 755 "$work/www"
chmod 644 "$work/www"/*
cp "$root/spool/examples/zarn-array.sh" "$work/zarn-array.sh"
ln -sf "$ZARN" "$work/bin/zarn"
cd "$work"
find "$work/spool" -maxdepth 1 -name '*.job' | sort >jobs.list

# submit N: one array over jobs.list, waited for; the array job's id in $array.
# Polled here: sbatch --wait looks ever more rarely, up to 30 s late.
submit() {
    echo "== submission $1: sbatch --array=1-$(wc -l <jobs.list) zarn-array.sh" >&2
    array=$(PATH="$work/bin:$PATH" ZARN_PAUSES="1 2" sbatch --parsable --array=1-"$(wc -l <jobs.list)" zarn-array.sh)
    array=${array%%;*}
    i=0
    while [ -n "$(squeue -h -r -j "$array" 2>/dev/null)" ]; do
        i=$((i + 1))
        if [ $i -gt $((wait_limit * 5)) ]; then
            echo "submission $1 did not finish within $wait_limit s" >&2
            scancel "$array" 2>/dev/null || true
            exit 1
        fi
        sleep 0.2
    done
    echo "$array" >"submission$1.id"
}
# outcome ARRAY: task exit codes as the job completion file records them.
outcome() {
    # The completion file's lines end in ExitCode=STATUS:SIGNAL.
    grep "ArrayJobId=$1 " "$work/slurm/jobcomp.txt" | sed 's/.* ExitCode=\([0-9]*\):.*/\1/' |
        sort | uniq -c | awk '{ printf "    exit %s: %d tasks\n", $2, $1 }'
}
submit 1
first=$array
submit 2
second=$array

# Slurm writes a job's completion line as the job ends; wait for all 400.
i=0
while [ "$(grep -c "ArrayJobId=\($first\|$second\) " slurm/jobcomp.txt 2>/dev/null)" -lt 400 ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done

echo "== outcome"
echo "first submission ($first):"
outcome "$first"
echo "second submission ($second), the same list:"
outcome "$second"
echo "stored: $(find out/good -name 'page-*' -size +0 | wc -l) pages, $(find out/good -name '404-*' | wc -l) empty 404 outputs"
echo "left to retry in the spool: $(find spool -maxdepth 1 -name '*.job' | wc -l)"
echo "held: $(find spool/held -name '*.job' 2>/dev/null | wc -l)"
echo "task logs: $work/logs; job completion file: $work/slurm/jobcomp.txt"
