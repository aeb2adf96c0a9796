#!/bin/sh
# CPU time per process of `ps -eo pid,lstart,comm,rss,time` over this machine's processes plus N idle children,
# the figure to set beside SamplingBench's cpu_us_per_process. Usage: bench/ps_compare.sh [children] [runs]
set -eu
children=${1:-0}
runs=${2:-50}

pids=""
cleanup() { [ -z "$pids" ] || kill $pids 2>/dev/null || true; }
trap cleanup EXIT INT TERM
i=0
while [ "$i" -lt "$children" ]; do
  sleep 3600 &
  pids="$pids $!"
  i=$((i + 1))
done

processes=$(ps -eo pid= | wc -l)
# getrusage of the children: user and system seconds spent by every ps run, read from /proc/self/stat of a shell
# that runs them (fields 16 and 17, cutime and cstime, in clock ticks).
ticks=$(getconf CLK_TCK)
sh -c '
  i=0
  while [ "$i" -lt "$1" ]; do ps -eo pid,lstart,comm,rss,time >/dev/null; i=$((i + 1)); done
  set -- $(sed "s/.*) //" /proc/$$/stat)
  echo "${14} ${15}"
' sh "$runs" | {
  read -r cutime cstime
  awk -v u="$cutime" -v s="$cstime" -v t="$ticks" -v r="$runs" -v p="$processes" 'BEGIN {
    cpu = (u + s) / t
    printf "ps over %d processes: %.2f ms CPU per run, %.1f us CPU per process\n", p, cpu / r * 1000, cpu / r / p * 1e6
  }'
}
