#!/usr/bin/env bash
# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# fuzz.sh [RUNS]: the long fuzzing run of the number conversion and the byte-list split
# against their reference model (default 10 million inputs). ./test runs a short one.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/* "$work/"
./build-fuzz/fuzz_input -runs="$runs" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$work" 2>&1 \
  | grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|ERROR|disagrees"
