#!/bin/sh
# Starts a Slurm cluster on this machine: munged, slurmctld, and slurmd
# nodes each in a network namespace of its own with its own address on a
# bridge, all sharing the spool folder as nodes share NFS (own key,
# configuration and state in a temporary folder). Serves pages from nginx on
# the bridge and runs a spool of jobs with share/doc/zarn/examples/
# zarn-submit.sh and zarn-array.sh: most good, some 404, some to a refused
# port, some with a missing output folder. Then submits the same list once
# more for what is left and prints the outcome. Everything it started is
# stopped by pid, and the namespaces removed, at the end. Run as root.
# Settings:
#   ZARN=PATH             a built zarn; without it, zarn is built in build/
#   ZARN_SLURM_WORK=DIR   keep the work (spool, outputs, job completion file,
#                         logs) in DIR, for a look later; nginx reads pages
#                         below it, so its parents must be open to others
#   ZARN_SLURM_WAIT=240   seconds each submission may take
#   ZARN_SLURM_NODES=2    how many slurmd nodes
#   ZARN_SLURM_JOBS=200   how many jobs in the spool
#   ZARN_SLURM_MAX_ARRAY=1001  the cluster's MaxArraySize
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
nodes=${ZARN_SLURM_NODES:-2}
jobs=${ZARN_SLURM_JOBS:-200}
max_array=${ZARN_SLURM_MAX_ARRAY:-1001}
# Names and addresses of this run's own: a bridge, and a namespace and veth
# pair per node, on 10.231.N.0/24.
tag=zs$$
net=10.231.$(($$ % 250))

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
    n=1
    while [ $n -le "$nodes" ]; do
        stop_pid "$work/slurm/slurmd-n$n.pid"
        ip netns delete "${tag}n$n" 2>/dev/null || true
        n=$((n + 1))
    done
    stop_pid "$work/slurm/slurmctld.pid"
    stop_pid "$work/munge/munged.pid"
    stop_nginx "$work"
    ip link delete "${tag}br" 2>/dev/null || true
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

echo "== a bridge at $net.1 and $nodes nodes in namespaces of their own" >&2
ip link add "${tag}br" type bridge
ip addr add "$net.1/24" dev "${tag}br"
ip link set "${tag}br" up
n=1
while [ $n -le "$nodes" ]; do
    ns=${tag}n$n
    ip netns add "$ns"
    ip link add "${tag}v$n" type veth peer name eth0 netns "$ns"
    ip link set "${tag}v$n" master "${tag}br" up
    ip -n "$ns" addr add "$net.$((n + 1))/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" link set lo up
    n=$((n + 1))
done

echo "== slurmctld on $net.1 and slurmd on each node" >&2
host=$(hostname -s)
ctld_port=$(free_port 16817)
slurmd_port=$(free_port $((ctld_port + 1)))
conf=$work/slurm/slurm.conf
cat >"$conf" <<EOF
ClusterName=zarnsample
SlurmctldHost=$host($net.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool/%n
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd-%n.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd-%n.log
# A node whose slurmd is gone is declared down soon, and its tasks ended.
SlurmdTimeout=10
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
MaxArraySize=$max_array
# Four task slots on each node whatever its cores: the tasks mostly wait.
SlurmdParameters=config_overrides
EOF
n=1
while [ $n -le "$nodes" ]; do
    echo "NodeName=n$n NodeHostname=$host NodeAddr=$net.$((n + 1)) CPUs=4 State=UNKNOWN" >>"$conf"
    n=$((n + 1))
done
echo "PartitionName=sample Nodes=n[1-$nodes] Default=YES MaxTime=INFINITE State=UP" >>"$conf"
cat >"$work/slurm/cgroup.conf" <<EOF
CgroupPlugin=cgroup/v1
IgnoreSystemd=yes
EOF
export SLURM_CONF="$conf"
slurmctld -f "$conf"
n=1
while [ $n -le "$nodes" ]; do
    mkdir -p "$work/slurm/spool/n$n"
    ip netns exec "${tag}n$n" slurmd -f "$conf" -N "n$n"
    n=$((n + 1))
done
i=0
until [ "$(sinfo -h -N -o %T 2>/dev/null | sort -u)" = idle ] &&
    [ "$(sinfo -h -N -o %N 2>/dev/null | sort -u | wc -l)" -eq "$nodes" ]; do
    i=$((i + 1))
    if [ $i -gt 600 ]; then
        echo "the nodes did not come up within 60 s:" >&2
        sinfo -N >&2 || true
        tail -n 20 "$work/slurm/slurmctld.log" "$work/slurm/"slurmd-*.log >&2 || true
        exit 1
    fi
    sleep 0.1
done

echo "== nginx on $net.1 and a spool of $jobs jobs" >&2
NGINX_ADDR=$net.1 start_nginx "$work" "$work/www"
base="http://$net.1:$PORT"
refused=$(free_port 17900)
mkdir "$work/out/good"
i=1
while [ $i -le "$jobs" ]; do
    name=$(printf 'job%04d.job' $i)
    if [ $((i % 20)) -eq 5 ]; then # 10 to a missing page
        url="$base/missing-$i.html" out="$work/out/good/404-$i.html"
    elif [ $((i % 20)) -eq 10 ]; then # 10 to a port nobody listens on
        url="http://$net.1:$refused/$i.html" out="$work/out/good/refused-$i.html"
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
cp "$root/spool/examples/zarn-array.sh" "$root/spool/examples/zarn-submit.sh" "$work/"
ln -sf "$ZARN" "$work/bin/zarn"
cd "$work"
find "$work/spool" -maxdepth 1 -name '*.job' | sort >jobs.list

# submit N: the whole of jobs.list in arrays the cluster accepts, waited for;
# the array jobs' ids in submissionN.ids, one a line.
# Polled here: sbatch --wait looks ever more rarely, up to 30 s late.
submit() {
    echo "== submission $1: zarn-submit.sh jobs.list ($(wc -l <jobs.list) jobs)" >&2
    PATH="$work/bin:$PATH" ZARN_PAUSES="1 2" sh zarn-submit.sh jobs.list >"submission$1.ids"
    i=0
    while [ -n "$(squeue -h -r -j "$(paste -sd, "submission$1.ids")" 2>/dev/null)" ]; do
        i=$((i + 1))
        if [ $i -gt $((wait_limit * 5)) ]; then
            echo "submission $1 did not finish within $wait_limit s" >&2
            xargs scancel <"submission$1.ids" 2>/dev/null || true
            exit 1
        fi
        sleep 0.2
    done
}
# completions N: how many tasks of submission N the job completion file has.
completions() {
    grep -c -E "ArrayJobId=($(paste -sd'|' "submission$1.ids")) " slurm/jobcomp.txt 2>/dev/null || true
}
# outcome N: task exit codes of submission N as the job completion file has them.
outcome() {
    # The completion file's lines end in ExitCode=STATUS:SIGNAL.
    grep -E "ArrayJobId=($(paste -sd'|' "submission$1.ids")) " "$work/slurm/jobcomp.txt" |
        sed 's/.* ExitCode=\([0-9]*\):.*/\1/' |
        sort | uniq -c | awk '{ printf "    exit %s: %d tasks\n", $2, $1 }'
}
submit 1
submit 2

# Slurm writes a job's completion line as the job ends; wait for them all.
i=0
while [ "$(($(completions 1) + $(completions 2)))" -lt $((2 * jobs)) ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done

echo "== outcome"
echo "first submission ($(paste -sd' ' submission1.ids)):"
outcome 1
echo "second submission ($(paste -sd' ' submission2.ids)), the same list:"
outcome 2
echo "stored: $(find out/good -name 'page-*' -size +0 | wc -l) pages, $(find out/good -name '404-*' | wc -l) empty 404 outputs"
echo "left to retry in the spool: $(find spool -maxdepth 1 -name '*.job' | wc -l)"
echo "held: $(find spool/held -name '*.job' 2>/dev/null | wc -l)"
echo "task logs: $work/logs; job completion file: $work/slurm/jobcomp.txt"
