#!/usr/bin/env bash
# Start-up, memory and CPU per frame of a packed one-shader bundle against the
# floor of our toolkit stack (bench/Floor.cpp: GTK 3 + EGL, clear and swap),
# both 640x360 under Xvfb with openbox, run alternately RUNS times each.
# First frame on screen by a one-pixel probe polling every 2 ms; frames by a
# swap counter preloaded into both. Prints medians and the runner's excess.
# Given a composition file instead, the runner plays that, packed at the same
# size, and its first frame is its first swap (its picture is not the probe's).
#
#   bench/startup.sh [RUNS] [SECONDS] [BUILD_DIR] [COMPOSITION]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
seconds=${2:-5}
build=${3:-build}
composition=${4:-}
work=$(mktemp -d /tmp/ov-startup-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Red with no green in the middle, as the floor clears; the edges move.
cat >"$work/bench.fs" <<'SHADER'
/*{ "INPUTS": [] }*/
void main() {
    float edge = step(0.45, abs(isf_FragNormCoord.x - 0.5));
    gl_FragColor = vec4(1.0, 0.0, 0.5 + 0.5 * sin(TIME) * edge, 1.0);
}
SHADER
"$build/bin/ovrelia" pack "${composition:-$work/bench.fs}" -o "$work/Bench" --width 640 --height 360 >/dev/null

source scripts/xvfb.sh
xvfb_start 1280x800
probe() { "$build/bin/ov_bench_first_frame" "$build/bin/libov_swap_counter.so" "$seconds" "$@"; }
: >"$work/floor" ; : >"$work/runner"
for i in $(seq "$runs"); do
  probe "$build/bin/ov_bench_floor" 640 360 >>"$work/floor" || echo "floor run $i: no first frame" >&2
  sleep 0.5
  OV_FIRST_FRAME=${composition:+swap} probe "$work/Bench/AppRun" >>"$work/runner" || echo "runner run $i: no first frame" >&2
  sleep 0.5
done

# Column N's median of a file of runs.
median() { awk -v c="$2" '{print $c}' "$1" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
printf '%-28s %12s %12s %12s\n' "median of $runs runs" floor runner "runner-floor"
row() {
  local f r
  f=$(median "$work/floor" "$2"); r=$(median "$work/runner" "$2")
  printf "%-28s %12.${3}f %12.${3}f %+12.${3}f\n" "$1" "$f" "$r" "$(echo "$r - $f" | bc -l)"
}
row "exec -> first frame (ms)" 1 1
row "exec -> first swap (ms)" 2 1
row "peak RSS (kB)" 3 0
row "CPU per frame (ms)" 4 3
row "frames per second" 5 2
