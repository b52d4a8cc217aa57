#!/usr/bin/env bash
# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# bench/run.sh: builds (Release) and runs every benchmark; figures go to standard output.
# Takes about two minutes. Run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
orvane_install "${ORVANE_BUILD_PACKAGES[@]}" "${ORVANE_TEST_PACKAGES[@]}"
orvane_build build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
b=build-bench/bench
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

echo "== 1. Round trips, Continuous Transmit and Receive of 128 values, pause 0"
$b/bench_roundtrip 2>/dev/null

echo "== 2 and 3. Reply time-out and pause accuracy"
$b/bench_timing 5 100 2>/dev/null

echo "== 4 and 5. Start-up, resident memory and idle cost under Xvfb"
$b/bench_startup 10 10 2>/dev/null

echo "== 6. System calls per byte (strace, the thread that runs the cycles, 10 cycles of 128 values)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One file per thread (-ff): the bytes go on the runner's thread, the window's own loop on
# another.
strace -ff -qq -e trace=write,read,poll,ppoll -o "$work/trace" $b/bench_roundtrip --trace 10 \
  2>"$work/err" >/dev/null
fd=$(sed -n 's/^port fd \([0-9]*\)$/\1/p' "$work/err")
sent=$(sed -n 's/^bytes sent \([0-9]*\)$/\1/p' "$work/err")
# The thread that wrote to the port; only transfers of the port itself are counted (the
# descriptor number may have served a file before).
runner=$(grep -lE "^write\($fd, .*, 1\) += 1$" "$work"/trace.* | head -n 1)
writes=$(grep -cE "^write\($fd, .*, 1\) += 1$" "$runner" || true)
reads=$(grep -cE "^read\($fd, .*, 1\) += 1$" "$runner" || true)
waits=$(grep -cE "^p?poll\(\[\{fd=$fd, " "$runner" || true)
all=$(grep -cE "^(write|read|p?poll)\(" "$runner" || true)
awk -v s="$sent" -v w="$writes" -v r="$reads" -v p="$waits" -v a="$all" 'BEGIN {
  printf "bytes sent %d: write() %d (%.3f per byte), read() %d (%.3f per byte), waits %d (%.3f per byte)\n", s, w, w / s, r, r / s, p, p / s
  printf "ratio to the bare loop (1 write + 1 read per byte): writes %.3f, reads %.3f\n", w / s, r / s
  printf "all reads, writes and waits of that thread: %.3f per byte\n", a / s }'

echo "== 7, 8 and 9. Through ser2net (RFC 2217), the time-out over the network, the trace's cost"
$b/bench_remote 2>/dev/null

echo "== 10 and 11. A long cycle against short ones, and memory against the count (loopback, no window)"
$b/bench_long_runs 1000000 2>/dev/null
