#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  libplist-dev
  libepoxy-dev libegl-dev libgl-dev libegl1-mesa-dev liblua5.4-dev
  libgdk-pixbuf-2.0-dev libpango1.0-dev libcairo2-dev libjson-glib-dev
  # the GTK / X11 platform
  libgtk-3-dev libxrandr-dev libxfixes-dev liblcms2-dev libx11-dev
  # OpenGL without a display (Mesa's software renderer)
  libgl1-mesa-dri libegl-mesa0
  # the default font the Text patch lays out with
  fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing: clang with libFuzzer's runtime, and a symbolizer for its reports
  clang libclang-rt-14-dev llvm-14
  # input floods sent straight to the X server
  libxtst-dev
  # keeping the screen awake
  libxss-dev
  # the GTK backend's tests: an X server, a window manager, input injection
  xvfb xauth xdotool x11-utils x11-xserver-utils openbox xcompmgr
  # clean Debian systems for running bundles on (scripts/roots.sh)
  debootstrap debian-archive-keyring wget
  # monitors added and removed, and real gamma ramps: Xorg with the dummy driver
  xserver-xorg-core xserver-xorg-video-dummy
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A locale with a decimal comma, for the tests that read numbers under one.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && [[ $(id -u) -eq 0 ]]; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || true
fi
