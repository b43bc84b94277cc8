#!/usr/bin/env bash
# The main job: installs what it needs, builds, packs the demo composition into
# an application bundle and plays it: on the display when there is one, else
# under Xvfb for a few seconds, printing the path of a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build

bundle=build/demo/Hello
mkdir -p build/demo
build/bin/ovrelia pack examples/hello.qtz -o "$bundle" \
  --name Hello --width 640 --height 360 --resizable --closable --miniaturizable
build/bin/ovrelia unpack "$bundle"

if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  echo "playing $bundle on $DISPLAY (quit with Ctrl+Q)"
  exec "$bundle/AppRun"
fi

source scripts/xvfb.sh
xvfb_start 1280x800
"$bundle/AppRun" &
app=$!
sleep 3
shot="$PWD/build/demo/screenshot.png"
build/bin/ovrelia-screenshot "$shot"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
echo "played $bundle under Xvfb on $DISPLAY for 3 s"
echo "screenshot: $shot"
