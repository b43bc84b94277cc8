#!/usr/bin/env bash
# Runs a bundle in a clean root filesystem (scripts/roots.sh) as a user of
# that system would: its own Xvfb and openbox, nothing of the build machine.
# The root stays clean: the run writes to an overlay in memory, in a mount
# namespace of its own that goes away with its last process.
#
#   run-in-root.sh ROOT BUNDLE SCREENSHOT-TOOL SHOT.png [SECONDS] [PATTERN...]
#
# Files of the root matching the PATTERNs (globs inside it) are removed from
# the overlay first: a system that lacks them.
# Prints "alive yes|no" after SECONDS (default 3), "screenshot PATH" when the
# app was alive and the picture was taken, then ends the app with SIGTERM and
# prints "status N" and the app's stderr, each line as "stderr: ...".
set -euo pipefail
root=$1 bundle=$2 screenshot=$3 shot=$4 seconds=${5:-3}
shift 5 2>/dev/null || shift $#
removed=("$@")
name=$(basename "$bundle")
work=$(mktemp -d /tmp/ov-root-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rmdir "$work/m" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/m"

# The namespace's holder: an overlay of the root with the bundle copied in.
unshare -m sh -c '
  mount -t tmpfs -o mode=755 tmpfs "$1" && mkdir "$1/u" "$1/w" "$1/r" &&
  mount -t overlay overlay -o "lowerdir=$2,upperdir=$1/u,workdir=$1/w" "$1/r" &&
  mount -t proc proc "$1/r/proc" && mount --rbind /dev "$1/r/dev" &&
  cp -a "$3" "$1/r/opt/$4" && r="$1/r" && shift 4 &&
  for p in "$@"; do rm -f "$r"/$p; done && echo ready && exec sleep infinity' \
  _ "$work/m" "$root" "$bundle" "$name" "${removed[@]}" >"$work/ready" &
holder=$!
pids+=("$holder")
until [[ -s $work/ready ]]; do kill -0 "$holder" || exit 1; sleep 0.02; done
# Run in the background only: it becomes the program, so $! is the program.
inside() { exec nsenter -t "$holder" -m chroot "$work/m/r" "$@"; }

# Its own X server; the host reaches it through the shared abstract socket.
inside Xvfb -screen 0 1280x800x24 -nolisten tcp -noreset -displayfd 3 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
until [[ -s $work/display ]]; do kill -0 "${pids[-1]}" || exit 1; sleep 0.02; done
display=:$(tr -d '\n' <"$work/display")
inside env -i DISPLAY="$display" HOME=/root openbox >/dev/null 2>&1 &
pids+=($!)
until DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  kill -0 "${pids[-1]}" || exit 1
  sleep 0.05
done

# Only what a session of that system would set: no locale of the host's.
inside env -i DISPLAY="$display" HOME=/root PATH=/usr/bin:/bin LANG=C.UTF-8 "/opt/$name/AppRun" \
  >"$work/out" 2>"$work/err" &
app=$!
pids+=("$app")
alive=yes
for _ in $(seq $((seconds * 10))); do
  kill -0 "$app" 2>/dev/null || { alive=no; break; }
  sleep 0.1
done
echo "alive $alive"
if [[ $alive == yes ]]; then
  DISPLAY=$display "$screenshot" "$shot" && echo "screenshot $shot"
  kill -TERM "$app" 2>/dev/null || true
fi
# A runner that does not end on SIGTERM is a failure the caller sees as such.
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$app" 2>/dev/null && echo "killed: still running 10 s after SIGTERM"
status=0
wait "$app" || status=$?
echo "status $status"
sed 's/^/stderr: /' "$work/err"
