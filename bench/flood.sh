#!/usr/bin/env bash
# Input flood: plays the recorder bundle under Xvfb, sends it COUNT input
# events (default a million: keys, buttons, wheel, motion) straight through
# the X server, then 10,000 window moves and focus changes, and prints the
# runner's resident memory and peak before and after each and how long the
# runner took to catch up. Not part of the test suite.
#
#   bench/flood.sh [COUNT] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
build=${2:-build}
work=$(mktemp -d /tmp/ov-flood-XXXXXX)
"$build/bin/ovrelia" pack tests/bundle/fixtures/recorder.qtz -o "$work/Recorder" >/dev/null

source scripts/xvfb.sh
xvfb_start 1280x800
XDG_CONFIG_HOME=$work/config "$work/Recorder/AppRun" >"$work/log" 2>&1 &
pid=$!
id=
for _ in $(seq 100); do
  id=$(xdotool search --name '^t=' 2>/dev/null | head -1) && [[ -n $id ]] && break
  sleep 0.1
done
[[ -n $id ]] || { echo "flood: the runner showed no window" >&2; exit 1; }
sleep 2

memory() { awk '/^VmRSS|^VmHWM/ {printf "%s %s kB  ", $1, $2}' "/proc/$pid/status"; }
echo "start:          $(memory)"
begin=$(date +%s.%N)
"$build/bin/ov_x_storm" input "$id" "$count" >/dev/null
# Caught up once its title (set by the composition each frame) answers again.
xdotool getwindowname "$id" >/dev/null
end=$(date +%s.%N)
echo "after $count events: $(memory) ($(echo "$end - $begin" | bc) s)"
"$build/bin/ov_x_storm" window "$id" 10000 >/dev/null
echo "after 10000 window changes: $(memory)"
kill "$pid"
wait "$pid" 2>/dev/null || true
rm -rf "$work"
