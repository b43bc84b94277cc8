#!/usr/bin/env bash
# Configures and builds into build/ (or $1, with extra CMake arguments after
# it; arguments after "--" go to the build step, e.g. "-- --target NAME").
# Configuring every time keeps a folder's settings those its caller asks for.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
configure=() build=()
while (($#)); do
  if [[ $1 == -- ]]; then shift; build=("$@"); break; fi
  configure+=("$1"); shift
done
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${configure[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${build[@]}"
