#!/usr/bin/env bash
# The main job: installs what it needs, builds, packs the demo composition into
# an application bundle and shows what the bundle holds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build

bundle=build/demo/Hello
mkdir -p build/demo
build/bin/ovrelia pack examples/hello.qtz -o "$bundle" \
  --name Hello --width 640 --height 360 --resizable --closable --miniaturizable
echo
build/bin/ovrelia unpack "$bundle"
echo
echo "files:"
(cd "$bundle" && find . -mindepth 1 | sort | sed 's/^\.\//  /')
