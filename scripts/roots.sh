#!/usr/bin/env bash
# Builds clean Debian root filesystems, each holding only what a desktop has
# for a GTK program (no build dependency), for running bundles as a user would.
# Usage: bash scripts/roots.sh [SUITE...]   (default: bookworm trixie)
# Prints the path of each root. Roots are kept in ${OV_ROOTS:-/var/cache/ovrelia/roots}
# and rebuilt only when the package list below changes. Exits 77, saying why,
# when it cannot run here (not root) or a suite cannot be reached (the others
# are still built and printed), so callers can skip what is missing.
set -euo pipefail

suites=("$@")
((${#suites[@]})) || suites=(bookworm trixie)
cache=${OV_ROOTS:-/var/cache/ovrelia/roots}

# The t64 rename of Debian 13 changed GTK's package name. Debian 11
# (bullseye) serves as the system older than the build machine.
packages() {
  local gtk=libgtk-3-0
  [[ $1 == bookworm || $1 == bullseye ]] || gtk=libgtk-3-0t64
  echo "$gtk libgl1-mesa-dri libegl-mesa0 libegl1 libgl1 xvfb openbox fonts-dejavu-core"
}
# If any of these is in a root, a bundle could pass there while not carrying it.
build_only='liblua5.4.so.0|libjson-glib-1.0.so.0|libplist-2.0.so.*|libXss.so.1'

skip() { echo "roots: $*; skipping" >&2; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root (debootstrap, chroot)"

mirror=$({
  sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n'
  sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
} | grep -m1 '/debian/\?$' || true)
mirror=${mirror:-http://deb.debian.org/debian}

export DEBIAN_FRONTEND=noninteractive
tools=(debootstrap debian-archive-keyring wget)
if ! command -v debootstrap >/dev/null || ! command -v wget >/dev/null ||
  [[ ! -s /usr/share/keyrings/debian-archive-keyring.gpg ]]; then
  { apt-get install -y -qq --no-install-recommends "${tools[@]}" ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${tools[@]}"; }
  } >/dev/null 2>&1 || skip "cannot install debootstrap"
fi

mkdir -p "$cache"
# Concurrent callers would otherwise build the same root twice.
exec 9>"$cache/.lock"
flock 9

unreachable=0
for suite in "${suites[@]}"; do
  root=$cache/$suite
  want=$(packages "$suite")
  if [[ $(cat "$root/.ovrelia-packages" 2>/dev/null) == "$want" ]]; then
    echo "$root"
    continue
  fi
  if ! wget -q -T 15 -t 2 -O /dev/null "$mirror/dists/$suite/Release"; then
    echo "roots: cannot reach $mirror for $suite; skipping it" >&2
    unreachable=1
    continue
  fi

  rm -rf --one-file-system "$cache/.$suite".*
  tmp=$(mktemp -d "$cache/.$suite.XXXXXX")
  echo "roots: building $suite from $mirror (a few minutes)" >&2
  # A private mount namespace: what debootstrap and apt mount dies with them.
  unshare -m debootstrap --variant=minbase "$suite" "$tmp" "$mirror" >"$tmp.log" 2>&1 ||
    { tail -n 20 "$tmp.log" >&2; exit 1; }
  # Services installed here must not start on the host's kernel.
  printf '#!/bin/sh\nexit 101\n' >"$tmp/usr/sbin/policy-rc.d"
  chmod +x "$tmp/usr/sbin/policy-rc.d"
  # shellcheck disable=SC2016,SC2086
  unshare -m sh -c 'mount -t proc proc "$1/proc" && exec chroot "$@"' _ "$tmp" \
    sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends $want && apt-get clean" \
    >>"$tmp.log" 2>&1 || { tail -n 20 "$tmp.log" >&2; exit 1; }
  rm -f "$tmp/usr/sbin/policy-rc.d"
  rm -rf "$tmp"/var/lib/apt/lists/* "$tmp"/var/cache/apt/*.bin
  # Debian 11's GTK brings json-glib itself; that root only shows a C library
  # too old, so it may.
  leaked=
  [[ $suite == bullseye ]] ||
    leaked=$(find "$tmp" -xdev -regextype egrep -regex ".*/($build_only)" | head -n 5)
  [[ -z $leaked ]] || { echo "roots: $suite pulled in a build dependency: $leaked" >&2; exit 1; }
  echo "$want" >"$tmp/.ovrelia-packages"
  chmod 755 "$tmp"

  [[ -e $root ]] && mv "$root" "$tmp.old"
  mv "$tmp" "$root"
  rm -rf --one-file-system "$tmp.old" "$tmp.log"
  echo "$root"
done
((unreachable == 0)) || exit 77
