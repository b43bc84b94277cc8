#!/usr/bin/env bash
# The author's loop, in figures: how soon a saved ISF shader is on screen
# under `ovrelia play` (median over COUNT saves), and how long `render`
# takes to play a one-pass shader from 0 to 1.5 s at 60 fps at 640x360
# headless, beside the 1.5 s the display link spends on those frames.
#
#   bench/author.sh [COUNT] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-40}
build=${2:-build}
corpus=${OV_ISF_CORPUS:-../shared/isf-corpus}
work=$(mktemp -d /tmp/ov-author-XXXXXX)
trap 'rm -rf "$work"' EXIT

source scripts/xvfb.sh
xvfb_start 1280x800
printf '/*{ "INPUTS": [] }*/\nvoid main() { gl_FragColor = vec4(0.0, 0.0, 0.5, 1.0); }\n' >"$work/shader.fs"
"$build/bin/ovrelia" play "$work/shader.fs" --width 640 --height 360 >"$work/play.log" 2>&1 &
player=$!
for _ in $(seq 100); do
  grep -q "saves reload it" "$work/play.log" && break
  sleep 0.1
done
sleep 1
"$build/bin/ov_bench_reload" "$work/shader.fs" "$count"
kill "$player" 2>/dev/null || true
wait "$player" 2>/dev/null || true

shader="$corpus/Spiral.fs"
runs=()
for _ in 1 2 3 4 5; do
  begin=$(date +%s.%N)
  "$build/bin/ovrelia" render "$shader" --time 1.5 --size 640x360 -o "$work/frame.png" >/dev/null
  end=$(date +%s.%N)
  runs+=("$(echo "($end - $begin) * 1000" | bc)")
done
sorted=$(printf '%s\n' "${runs[@]}" | sort -n)
median=$(echo "$sorted" | sed -n 3p)
printf 'render %s from 0 to 1.5 s at 60 fps (91 frames, 640x360, headless): median %.0f ms of 5 runs (%s); the display link takes 1500 ms for them: %.2fx\n' \
  "$(basename "$shader")" "$median" "$(echo "$sorted" | xargs printf '%.0f ' | sed 's/ $//')" "$(echo "$median / 1500" | bc -l)"
