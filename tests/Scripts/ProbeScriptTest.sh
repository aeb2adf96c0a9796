#!/usr/bin/env bash
# scripts/probe builds as the owner of the checkout, whoever runs it and whatever SUDO_USER says, refuses rather than
# mix two owners' files, and keeps standard output for the probe's own lines. Each case copies the script into a fake
# checkout whose setup only talks, with stand-ins first on PATH: a cmake that records who ran it and "builds" a probe
# that says who runs it, and a sudo that fails, as on a machine without it. Nothing real is built. The cases that
# change or need another user run only as root, with the account nobody as that user.
# Usage: ProbeScriptTest.sh <scripts/probe of the checkout under test>
set -euo pipefail
probe=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvaris-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Another user's build must reach the stand-ins and the fake checkouts.
chmod 0755 "$work"
mkdir "$work/bin"
cat >"$work/bin/cmake" <<'STANDIN'
#!/bin/sh
# Records "uid HOME" of whoever configures or builds in <build>/builders; on --build, leaves the probe.
echo "cmake: progress that belongs on standard error"
build=
while [ $# -gt 0 ]; do
  case $1 in -B | --build) build=$2 ;; esac
  shift
done
mkdir -p "$build/bin"
echo "$(id -u) $HOME" >>"$build/builders"
printf '#!/bin/sh\necho "probe ran as $(id -u)"\n' >"$build/bin/QuelvarisHelper"
chmod 0755 "$build/bin/QuelvarisHelper"
STANDIN
printf '#!/bin/sh\necho "sudo: not installed" >&2\nexit 1\n' >"$work/bin/sudo"
chmod 0755 "$work/bin/cmake" "$work/bin/sudo"

me=$(id -u)
other=$(getent passwd nobody | cut -d: -f3 || true)
other_home=$(getent passwd nobody | cut -d: -f6 || true)
uid_of() { if [ "$1" = me ]; then echo "$me"; else echo "$other"; fi; }
home_of() { if [ "$1" = "$me" ]; then echo "$HOME"; else echo "$other_home"; fi; }
failures=0
failed() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# name | checkout's owner | build folder's owner (- when it does not exist) | run by | SUDO_USER | builds as
cases=(
  "a root shell of sudo -i in its own checkout|me|-|me|nobody|me"
  "sudo in a user's checkout|other|-|me|nobody|other"
  "a root shell in a user's checkout|other|-|me||other"
  "a build folder that is not the checkout owner's|me|other|me||refuse"
  "a user in someone else's checkout|me|-|other||refuse"
)
index=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name tree_owner build_owner runner sudo_user expected <<<"$entry"
  index=$((index + 1))
  if [[ "$tree_owner $build_owner $runner $expected" == *other* ]] && { [ "$me" -ne 0 ] || [ -z "$other" ]; }; then
    echo "skipped: $name (needs root and the account nobody)"
    continue
  fi
  tree=$work/checkout$index
  mkdir -p "$tree/scripts"
  cp "$probe" "$tree/scripts/probe"
  printf '#!/bin/sh\necho "setup: progress that belongs on standard error"\n' >"$tree/scripts/setup"
  chmod 0755 "$tree" "$tree/scripts/probe" "$tree/scripts/setup"
  [ "$tree_owner" = me ] || chown -R "$other" "$tree"
  if [ "$build_owner" != - ]; then
    mkdir "$tree/build"
    chown "$(uid_of "$build_owner")" "$tree/build"
  fi
  as_runner=()
  [ "$runner" = me ] || as_runner=(runuser -u nobody --)
  status=0
  (cd "$work" && "${as_runner[@]}" env -u SUDO_USER PATH="$work/bin:$PATH" ${sudo_user:+SUDO_USER=$sudo_user} \
    "$tree/scripts/probe" >"$work/out" 2>"$work/err") || status=$?
  if [ "$expected" = refuse ]; then
    [ "$status" -ne 0 ] || failed "$name: exit status 0, expected a refusal"
    [ ! -e "$tree/build/builders" ] || failed "$name: built as $(cat "$tree/build/builders")"
    [ ! -s "$work/out" ] || failed "$name: standard output: $(cat "$work/out")"
    grep -q "^probe: .* belongs to " "$work/err" || failed "$name: no reason given: $(cat "$work/err")"
  else
    builder=$(uid_of "$expected")
    [ "$status" -eq 0 ] || failed "$name: exit status $status: $(cat "$work/err")"
    want="$builder $(home_of "$builder")"
    have=$(sort -u "$tree/build/builders" 2>/dev/null || true)
    [ "$have" = "$want" ] || failed "$name: built as '$have', expected '$want'"
    [ "$(cat "$work/out")" = "probe ran as $(uid_of "$runner")" ] || failed "$name: standard output: $(cat "$work/out")"
    strays=$(find "$tree/build" ! -uid "$builder" 2>/dev/null || true)
    [ -z "$strays" ] || failed "$name: files not the builder's: $strays"
  fi
done
[ "$failures" -eq 0 ]
