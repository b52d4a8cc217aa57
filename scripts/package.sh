#!/usr/bin/env bash
# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# scripts/package.sh: installs what packaging needs, builds the Debian package from build/
# (the tree ./run uses) and checks it with lintian. Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
orvane_install "${ORVANE_BUILD_PACKAGES[@]}" "${ORVANE_PACKAGE_PACKAGES[@]}"
ORVANE_TARGETS="orvane-rs232c orvane-loopback docs" \
  orvane_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# `sudo cmake --install build` (the README's other route) leaves a root-owned install manifest
# in build/, which cpack would fail to write; the folder is ours, so the file can go.
rm -f build/install_manifest.txt
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/orvane-rs232c_*.deb)
lintian --fail-on error,warning "$deb"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
echo "$PWD/$deb"
