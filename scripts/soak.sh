#!/usr/bin/env bash
# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# soak.sh [ROUND_TRIPS]: one million (by default) round trips through the window against the
# loopback device at pause 0. Bytes sent must equal bytes the device read, echoes must equal
# replies, and resident memory must stay flat: once with the panel hidden, once with the plot
# of reply times shown and redrawn. Not part of ./test: it takes about two minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
orvane_build build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
build-bench/bench/bench_roundtrip --soak "${1:-1000000}" 2>/dev/null
build-bench/bench/bench_roundtrip --soak "${1:-1000000}" --plot 2>/dev/null
