#!/usr/bin/env bash
# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# scripts/fresh-check.sh: the README's promise on a truly fresh machine. Builds a clean
# Debian 12 root (mmdebstrap, variant apt, from the archive this machine uses) with only git
# and sudo added, clones the commit under test into it, and runs there `./test --fast` as an
# ordinary user with sudo rights and again as root, then `./run demo` up to its window under an
# Xvfb this script starts, then closes it, then installs the way the README says (cmake
# --install, then the Debian package). Needs root. Prints the time of each stage.
#
# The root sees proc, a read-only sysfs, the host's /dev/pts with a ptmx node of its own, and
# a private /dev/shm; no host terminal and no console. Everything runs in a private mount and
# PID namespace, so mounts and processes go away with it on every exit path.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check.sh needs root (it builds a Debian root and chroots into it)" >&2
  exit 2
fi

start=$(date +%s)
stage_start=$start
stage() {
  local now
  now=$(date +%s)
  printf '== fresh check: %-40s %4d s (total %4d s)\n' "$1" $((now - stage_start)) $((now - start))
  stage_start=$now
}

if ! command -v mmdebstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap \
    >/dev/null
fi
stage "mmdebstrap installed"

commit=$(git rev-parse HEAD)
work=$(mktemp -d /var/tmp/orvane-fresh.XXXXXX)
root=$work/root
cleanup() {
  # The namespace is gone by now, so nothing is mounted below $work any more; --one-file-system
  # guards against the unthinkable anyway.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# The archive this machine installs from (its deb822 file, or its one-line list).
mirror=/etc/apt/sources.list.d/debian.sources
[ -f "$mirror" ] || mirror=/etc/apt/sources.list
mmdebstrap --quiet --variant=apt --include=git,sudo,ca-certificates \
  --aptopt='Acquire::Check-Valid-Until "false"' bookworm "$root" "$mirror"
# No host terminal and no console inside: the tool must never reach a real one from here.
rm -f "$root"/dev/console "$root"/dev/tty "$root"/dev/tty[0-9]* "$root"/dev/ttyS*
stage "clean Debian 12 root"

# Packages install their files but start no service here (ser2net would).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
chroot "$root" useradd --create-home --shell /bin/bash builder
echo "builder ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/builder"
chmod 0440 "$root/etc/sudoers.d/builder"
git clone --quiet --no-hardlinks "$src" "$root/home/builder/orvane"
git -C "$root/home/builder/orvane" checkout --quiet --detach "$commit"
chroot "$root" chown -R builder:builder /home/builder/orvane
stage "commit $(git rev-parse --short "$commit") cloned"

# The part that runs inside the namespace, with the root's mounts in place.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
root=$1
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
[ -c "$root/dev/ptmx" ] || { rm -f "$root/dev/ptmx"; mknod -m 666 "$root/dev/ptmx" c 5 2; }

as_builder() {
  chroot --userspec=builder:builder "$root" env -i HOME=/home/builder USER=builder \
    LOGNAME=builder PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    bash -c "cd ~/orvane && $1"
}
t0=$(date +%s)
as_builder "./test --fast"
echo "== fresh check: ./test --fast as a sudo user passed in $(($(date +%s) - t0)) s"
# Again as root: the packages are there now and the build is reused, but root takes other
# paths (no sudo; the package test really installs the .deb and starts it).
t0=$(date +%s)
chroot "$root" git config --system --add safe.directory /home/builder/orvane
chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 bash -c "cd /home/builder/orvane && ./test --fast"
echo "== fresh check: ./test --fast as root passed in $(($(date +%s) - t0)) s"
t0=$(date +%s)

# ./run demo as a user would start it from a terminal of a desktop: here, an Xvfb.
chroot "$root" bash -c 'Xvfb -displayfd 3 -noreset -nolisten tcp 3>/tmp/display >/dev/null 2>&1 &'
for _ in $(seq 100); do [ -s "$root/tmp/display" ] && break; sleep 0.1; done
display=":$(cat "$root/tmp/display")"
as_builder "export DISPLAY=$display; (./run demo; echo \$? >/tmp/demo.rc) >/tmp/demo.log 2>&1 &"
found=""
for _ in $(seq 6000); do
  if chroot "$root" env DISPLAY="$display" xdotool search --onlyvisible --name '^Orvane_RS-232C$' \
    >/dev/null 2>&1; then
    found=yes
    break
  fi
  [ -e "$root/tmp/demo.rc" ] && break
  sleep 0.1
done
cat "$root/tmp/demo.log"
[ -n "$found" ] || { echo "./run demo did not bring up its window" >&2; exit 1; }
grep -q "^Com1 is the loopback device /dev/pts/" "$root/tmp/demo.log"
echo "== fresh check: ./run demo shows its window after $(($(date +%s) - t0)) s"
# Closed as at logout: the tool ends cleanly, and ./run then stops its loopback device.
app=""
for p in "$root"/proc/[0-9]*; do
  [ "$(cat "$p/comm" 2>/dev/null)" = orvane-rs232c ] && app=${p##*/}
done
kill -TERM "$app"
for _ in $(seq 100); do [ -e "$root/tmp/demo.rc" ] && break; sleep 0.1; done
# 128 + SIGTERM: the tool says it was ended from outside, after closing cleanly.
if [ "$(cat "$root/tmp/demo.rc" 2>/dev/null)" != 143 ]; then
  echo "./run demo did not end with 143 after SIGTERM to the tool" >&2
  exit 1
fi
echo "== fresh check: ./run demo closed, exit code 143 (SIGTERM)"

# The README's install commands, in its order, on the tree ./run built.
t0=$(date +%s)
as_builder "sudo cmake --install build --prefix /usr/local >/dev/null"
as_builder "/usr/local/bin/orvane-rs232c --version && test -f /usr/local/share/man/man1/orvane-rs232c.1.gz"
as_builder "scripts/package.sh"
as_builder "sudo apt-get install -y -qq ./build/orvane-rs232c_*_amd64.deb >/dev/null"
as_builder "/usr/bin/orvane-rs232c --version && dpkg -s orvane-rs232c | grep -q '^Status: install ok'"
echo "== fresh check: both install routes of the README worked in $(($(date +%s) - t0)) s"
INSIDE

unshare --mount --propagation private --pid --fork bash "$work/inside.sh" "$root"
stage "./test --fast and ./run demo in the root"
echo "Fresh-machine check passed in $(($(date +%s) - start)) s."
