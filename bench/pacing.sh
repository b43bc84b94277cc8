#!/usr/bin/env bash
# Display-link pacing under a fresh Xvfb: median and p99 of |interval - period|
# and the drift, over 30 s by default. Figures, not a pass/fail test. With
# --load, two processes keep both cores busy meanwhile, as updaters and
# loggers do on a kiosk.
#
#   bench/pacing.sh [build folder] [seconds] [--draw] [--load]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
seconds=${2:-30}
shift $(( $# < 2 ? $# : 2 ))
bin=$dir/bin/ov_bench_pacing
if [[ ! -x $bin ]]; then
  echo "pacing: $bin is missing; build it first (scripts/build.sh $dir)" >&2
  exit 1
fi
if ! command -v Xvfb >/dev/null; then
  echo "pacing: Xvfb is not installed (apt-get install xvfb)" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb=
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to descriptor 3.
Xvfb -screen 0 1280x800x24 -nolisten tcp -noreset -displayfd 3 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 200); do
  [[ -s $work/display ]] && break
  sleep 0.05
done
if [[ ! -s $work/display ]]; then
  echo "pacing: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")" NO_AT_BRIDGE=1
args=()
load=()
for a in "$@"; do
  if [[ $a == --load ]]; then
    for _ in 1 2; do
      (while :; do :; done) &
      load+=($!)
    done
  else
    args+=("$a")
  fi
done
"$bin" "$seconds" "${args[@]}"
for p in "${load[@]}"; do kill "$p" 2>/dev/null || true; done
