#!/usr/bin/env bash
# Soak: plays the demo bundle and an ISF generator side by side under Xvfb
# for SECONDS (default an hour), moving the pointer and pressing keys over
# them now and then, and prints each runner's resident memory, open file
# descriptors and threads after a settling minute and at the end. Flat
# figures are the goal. Not part of the test suite.
#
#   bench/soak.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
build=${2:-build}
corpus=${OV_ISF_CORPUS:-../shared/isf-corpus}
work=$(mktemp -d /tmp/ov-soak-XXXXXX)

"$build/bin/ovrelia" pack examples/hello.qtz -o "$work/Hello" --width 640 --height 360 >/dev/null
"$build/bin/ovrelia" pack "$corpus/Spiral.fs" -o "$work/Spiral" --width 640 --height 360 >/dev/null

source scripts/xvfb.sh
xvfb_start 1600x900
pids=()
for app in Hello Spiral; do
  HOME=$work "$work/$app/AppRun" >"$work/$app.log" 2>&1 &
  pids+=($!)
done

# name pid -> "rss_kB fds threads"
figures() {
  local rss fds threads
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$1/status")
  fds=$(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  threads=$(awk '/^Threads/ {print $2}' "/proc/$1/status")
  echo "$rss $fds $threads"
}

settle=$((seconds < 120 ? seconds / 2 : 60))
sleep "$settle"
declare -A first
for i in "${!pids[@]}"; do first[$i]=$(figures "${pids[$i]}"); done

deadline=$((SECONDS + seconds - settle))
while ((SECONDS < deadline)); do
  for p in "${pids[@]}"; do
    kill -0 "$p" 2>/dev/null || { echo "soak: runner $p died; see $work/*.log" >&2; exit 1; }
  done
  xdotool mousemove $((RANDOM % 1600)) $((RANDOM % 900)) key --clearmodifiers a 2>/dev/null || true
  sleep 5
done

printf '%-8s %12s %12s %8s %8s %8s %8s\n' runner "rss start" "rss end" "fd start" "fd end" "thr start" "thr end"
names=(hello spiral)
for i in "${!pids[@]}"; do
  read -r r0 f0 t0 <<<"${first[$i]}"
  read -r r1 f1 t1 <<<"$(figures "${pids[$i]}")"
  printf '%-8s %9s kB %9s kB %8s %8s %8s %8s\n' "${names[$i]}" "$r0" "$r1" "$f0" "$f1" "$t0" "$t1"
done
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait "${pids[@]}" 2>/dev/null || true
rm -rf "$work"
