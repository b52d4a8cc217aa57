#!/usr/bin/env bash
# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# Takes the README's pictures of the main window and the About window under a private Xvfb,
# after a short run against the loopback device. Needs a build in build/ and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
build/tools/orvane-loopback >"$work/loop" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/loop" ] && break; sleep 0.1; done
ORVANE_COM2=/dev/orvane-absent ORVANE_COM3=/dev/orvane-absent ORVANE_COM4=/dev/orvane-absent \
  build/app/orvane-rs232c --com1 "$(head -n 1 "$work/loop")" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  # The pipeline's status is head's, always 0: only a window id ends the wait.
  win=$(xdotool search --onlyvisible --name '^Orvane_RS-232C$' 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.1
done

# One "Continuous Transmit and Receive" run of 65 66, then Stop.
xdotool mousemove --window "$win" 100 34 click 1 key ctrl+a type "65 66"
xdotool mousemove --window "$win" 100 130 click 1
sleep 0.3
xdotool key End Return
sleep 0.2
xdotool mousemove --window "$win" 276 130 click 1
sleep 1
xdotool mousemove --window "$win" 356 130 click 1
sleep 0.3
import -window "$win" docs/main-window.png

xdotool mousemove --window "$win" 300 80 click 1
sleep 0.5
about=$(xdotool search --onlyvisible --name '^About Orvane_RS-232C$' | head -n 1)
import -window "$about" docs/about-window.png
echo "wrote docs/main-window.png docs/about-window.png"
