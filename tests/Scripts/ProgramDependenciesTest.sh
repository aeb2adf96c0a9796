#!/usr/bin/env bash
# A test program that runs a program of the build must have that program built before it: building the test
# target alone would otherwise leave an old program in bin/ for its tests to run. Asks Ninja, for each pair, whether
# the program is among everything the test target needs.
# Usage: ProgramDependenciesTest.sh <ninja> <build folder> <test target>=<program file> ...
set -euo pipefail
ninja=$1
build=$2
shift 2
status=0
for pair in "$@"; do
  target=${pair%%=*}
  program=${pair#*=}
  # Ninja names files of the build relative to its folder. grep reads the whole list: one that stopped at the first
  # match would leave ninja writing into a closed pipe, which pipefail counts as a failure.
  if ! "$ninja" -C "$build" -t inputs "$target" | sed "s|^\([^/]\)|$build/\1|" | grep -xF "$program" >/dev/null; then
    echo "$target can be built without $program, which its tests run" >&2
    status=1
  fi
done
exit "$status"
