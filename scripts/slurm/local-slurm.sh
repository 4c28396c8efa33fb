#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A private single-node Slurm for the render-farm test: munged, slurmctld and slurmd from Debian's
# packages, run as the calling user with their configuration, keys, sockets, logs and state in DIR,
# on free loopback ports. Nothing system-wide is touched or left running.
#   local-slurm.sh start DIR   starts it and waits until the node takes work; prints the lines to
#                              source (SLURM_CONF) for sbatch, squeue and scancel
#   local-slurm.sh stop DIR    stops it and removes DIR
# Where it cannot start, `start` prints why in one line and exits 3.
set -uo pipefail
action=${1:-}
dir=${2:-}
[ -n "$action" ] && [ -n "$dir" ] || { echo "usage: local-slurm.sh start|stop DIR" >&2; exit 1; }

stop() {
  for pidfile in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munged.pid"; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile" 2>/dev/null)
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  # Job steps a killed slurmd may leave behind.
  pkill -f "slurmstepd.*$dir" 2>/dev/null
  rm -rf "$dir"
}

unavailable() { echo "local Slurm unavailable: $*"; exit 3; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi
[ "$action" = start ] || { echo "usage: local-slurm.sh start|stop DIR" >&2; exit 1; }

for tool in munged mungekey slurmctld slurmd sbatch squeue scancel; do
  command -v "$tool" >/dev/null || unavailable "$tool is not installed (scripts/setup.sh slurmctld slurmd slurm-client munge)"
done

mkdir -p "$dir"/{state,spool,munge} || unavailable "cannot make $dir"
dir=$(cd "$dir" && pwd)
chmod 700 "$dir" "$dir/munge"
user=$(id -un)
node=quelmnode
host=$(hostname -s)

mungekey --create --keyfile="$dir/munge/munge.key" 2>"$dir/mungekey.log" \
  || unavailable "mungekey failed: $(tail -n 1 "$dir/mungekey.log")"
chmod 600 "$dir/munge/munge.key"
munged --force --socket="$dir/munge/socket" --key-file="$dir/munge/munge.key" --pid-file="$dir/munged.pid" \
  --log-file="$dir/munged.log" --seed-file="$dir/munge/seed" 2>>"$dir/munged.log" \
  || unavailable "munged did not start: $(tail -n 1 "$dir/munged.log")"

cat > "$dir/slurm.conf" <<CONF
ClusterName=quelmtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
KillWait=10
MinJobAge=600
NodeName=$node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=quelm Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"

slurmctld -f "$SLURM_CONF" 2>>"$dir/slurmctld.log" || unavailable "slurmctld did not start: $(tail -n 1 "$dir/slurmctld.log")"
slurmd -f "$SLURM_CONF" -N "$node" 2>>"$dir/slurmd.log" || unavailable "slurmd did not start: $(tail -n 1 "$dir/slurmd.log")"
for _ in $(seq 100); do
  state=$(sinfo -h -N -o '%T' 2>/dev/null | head -n 1)
  case "$state" in idle|mixed|allocated) echo "export SLURM_CONF=$SLURM_CONF"; exit 0 ;; esac
  sleep 0.2
done
unavailable "the node did not come up (state '${state:-none}'; $(tail -n 1 "$dir/slurmd.log" 2>/dev/null))"
