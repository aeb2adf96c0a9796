#!/bin/sh
# Whole-command CPU time of ways to read every process, side by side on one core, over this machine's processes
# topped up with idle `sleep` children to TOTAL processes:
#   floor   SamplingPass floor: open, read and close of each process's stat, status and io, nothing else
#   pass    SamplingPass pass: the collector's pass (the first reads identities, the rest reuse them)
#   helper  SamplingPass helper: the helper's answer to one sampleAll request
#   top     top -b -n1;  ps  ps -eo pid,lstart,comm,rss,time
# floor and pass run PASSES passes per command so the steady pass dominates; the others run once per command.
# Prints CPU milliseconds per command, microseconds per process and pass, and the two ratios to watch:
# pass/floor and helper/top.
# Usage: bench/ps_compare.sh SAMPLINGPASS [TOTAL] [RUNS] [PASSES] [CPU]
#   SAMPLINGPASS the built bench program (build/bin/SamplingPass), TOTAL default 1200, RUNS per command default 10,
#   PASSES default 20, CPU the core to pin every command to (default 0).
set -eu
program=$1
total=${2:-1200}
runs=${3:-10}
passes=${4:-20}
cpu=${5:-0}

pids=""
cleanup() { [ -z "$pids" ] || kill $pids 2>/dev/null || true; }
trap cleanup EXIT INT TERM
count() { ls /proc | grep -c '^[0-9]'; }
missing=$(($total - $(count)))
while [ "$missing" -gt 0 ]; do
  sleep 3600 &
  pids="$pids $!"
  missing=$((missing - 1))
done
processes=$(count)
ticks=$(getconf CLK_TCK)

# CPU seconds that RUNS runs of the command take, from the children's user and system ticks (fields 16 and 17 of
# /proc/self/stat, cutime and cstime) of a shell that runs them.
cpuOf() {
  taskset -c "$cpu" sh -c '
    runs=$1; shift
    i=0
    while [ "$i" -lt "$runs" ]; do "$@" >/dev/null; i=$((i + 1)); done
    set -- $(sed "s/.*) //" /proc/$$/stat)
    echo "${14} ${15}"
  ' sh "$runs" "$@" | awk -v t="$ticks" -v r="$runs" '{ printf "%.6f\n", ($1 + $2) / t / r }'
}

floor=$(cpuOf "$program" floor "$passes")
pass=$(cpuOf "$program" pass "$passes")
helper=$(cpuOf "$program" helper)
top=$(cpuOf top -b -n1)
ps=$(cpuOf ps -eo pid,lstart,comm,rss,time)
awk -v p="$processes" -v n="$passes" -v floor="$floor" -v pass="$pass" -v helper="$helper" -v top="$top" -v ps="$ps" 'BEGIN {
  printf "%d processes, one core\n", p
  printf "floor   %8.2f ms per command, %6.1f us per process and pass\n", floor * 1000, floor / n / p * 1e6
  printf "pass    %8.2f ms per command, %6.1f us per process and pass\n", pass * 1000, pass / n / p * 1e6
  printf "helper  %8.2f ms per command, %6.1f us per process\n", helper * 1000, helper / p * 1e6
  printf "top     %8.2f ms per command, %6.1f us per process\n", top * 1000, top / p * 1e6
  printf "ps      %8.2f ms per command, %6.1f us per process\n", ps * 1000, ps / p * 1e6
  printf "pass/floor %.2f, helper/top %.2f\n", pass / floor, helper / top
}'
