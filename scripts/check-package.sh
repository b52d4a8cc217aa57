#!/usr/bin/env bash
# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# check-package.sh BUILD_DIR: the desktop files validate, `cmake --install` lays out what a
# desktop needs, and the Debian package installs, starts and is removed again. Installing
# needs root; without it the package's contents are checked instead.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

desktop-file-validate "$src/data/org.orvane.rs232c.desktop"
appstreamcli validate --no-net --pedantic "$src/data/org.orvane.rs232c.metainfo.xml"

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
for f in bin/orvane-rs232c bin/orvane-loopback share/applications/org.orvane.rs232c.desktop \
  share/metainfo/org.orvane.rs232c.metainfo.xml \
  share/icons/hicolor/scalable/apps/org.orvane.rs232c.svg \
  share/icons/hicolor/16x16/apps/org.orvane.rs232c.png \
  share/icons/hicolor/32x32/apps/org.orvane.rs232c.png share/man/man1/orvane-rs232c.1.gz \
  share/man/man1/orvane-loopback.1.gz share/doc/orvane-rs232c/copyright \
  share/doc/orvane-rs232c/changelog.gz; do
  [ -e "$work/root/usr/$f" ] || { echo "cmake --install left out /usr/$f" >&2; exit 1; }
done

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/orvane-rs232c_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
if grep -q -- "-dev" <<<"$depends"; then
  echo "the package must not depend on development packages" >&2
  exit 1
fi
# An empty Depends installs anywhere and then cannot start: the Qt runtime must be named.
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libc6 qt6-wayland libwayland-client0; do
  if ! grep -qE "(^|, )$lib( |,|$)" <<<"$depends"; then
    echo "the package's Depends lacks $lib (was it built without dpkg-shlibdeps?)" >&2
    exit 1
  fi
done
# What a Debian maintainer would ask of it; lintian's verdict fails on errors and warnings.
lintian --fail-on error,warning --no-tag-display-limit "$deb"
echo "lintian: no errors, no warnings"
# Listed to a file first: grep -q would close the pipe early and fail dpkg-deb.
dpkg-deb -c "$deb" >"$work/contents"
grep -q "usr/share/applications/org.orvane.rs232c.desktop" "$work/contents"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: package contents checked, install skipped"
  exit 0
fi
if dpkg-query -W orvane-rs232c >/dev/null 2>&1; then
  echo "orvane-rs232c is already installed here; leaving it alone"
  exit 0
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
trap 'dpkg -r orvane-rs232c >/dev/null; cleanup' EXIT

# The installed program starts from the menu's command and shows its window.
Xvfb -displayfd 3 -noreset -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
/usr/bin/orvane-loopback >"$work/loop" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/loop" ] && break; sleep 0.1; done
# Com2..Com4 point at nothing: the tool must not find the machine's own ports here.
ORVANE_COM2=/dev/orvane-absent ORVANE_COM3=/dev/orvane-absent ORVANE_COM4=/dev/orvane-absent \
  /usr/bin/orvane-rs232c --com1 "$(head -n 1 "$work/loop")" 2>/dev/null &
app=$!
pids+=($app)
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Orvane_RS-232C$' >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool search --onlyvisible --name '^Orvane_RS-232C$' >/dev/null
grep -q "^Icon=org.orvane.rs232c$" /usr/share/applications/org.orvane.rs232c.desktop
test -f /usr/share/icons/hicolor/32x32/apps/org.orvane.rs232c.png
echo "installed package starts: ok"
