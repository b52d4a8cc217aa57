#!/usr/bin/env bash
# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# make-guest.sh OUT: a kernel and an initramfs for the real-driver tests, in OUT. Debian's own
# kernel package is downloaded and unpacked there (never installed as the machine's kernel);
# the initramfs loads what the guest needs (9p for the host's root, USB and ftdi_sio; the
# 8250 is built in), puts the host's / read-only under a tmpfs overlay and runs the script
# named on the kernel command line. Kept between runs: only a new kernel or udev version
# redoes it.
set -euo pipefail
out=$(realpath -m "$1")
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)

package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1)
[ -n "$package" ] || { echo "make-guest.sh: no linux-image package is known to apt" >&2; exit 1; }
version=${package#linux-image-}
if [ ! -f "$out/vmlinuz-$version" ]; then
  rm -rf "$out/download" "$out/unpacked"
  mkdir -p "$out/download"
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
  (cd "$out/download" && apt-get download "${sandbox[@]}" "$package" >/dev/null)
  dpkg-deb -x "$out"/download/*.deb "$out/unpacked"
  cp "$out/unpacked/boot/vmlinuz-$version" "$out/vmlinuz-$version.part"
  mkdir -p "$out/modules-$version"
  # In the order they must be loaded (each after what it depends on).
  for m in virtio_ring virtio_pci_modern_dev virtio_pci_legacy_dev virtio virtio_pci 9pnet \
    9pnet_virtio netfs fscache 9p overlay usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
    ko=$(find "$out/unpacked/lib/modules/$version" -name "$m.ko" | head -n 1)
    [ -n "$ko" ] || { echo "make-guest.sh: module $m is not in $package" >&2; exit 1; }
    cp "$ko" "$out/modules-$version/"
    echo "$m" >>"$out/modules-$version/order"
  done
  rm -rf "$out/download" "$out/unpacked"
  mv "$out/vmlinuz-$version.part" "$out/vmlinuz-$version"
fi

# udev for the guest, so that it names and announces devices as a desktop's does: Debian's
# package unpacked here (never installed on this machine), copied over the guest's own root.
udev=$(apt-cache policy udev | sed -n 's/^ *Candidate: //p')
[ -n "$udev" ] && [ "$udev" != "(none)" ] || { echo "make-guest.sh: no udev package is known to apt" >&2; exit 1; }
if [ "$(cat "$out/udev/version" 2>/dev/null)" != "$udev" ]; then
  rm -rf "$out/udev" "$out/download"
  mkdir -p "$out/download"
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
  (cd "$out/download" && apt-get download "${sandbox[@]}" "udev=$udev" >/dev/null)
  dpkg-deb -x "$out"/download/*.deb "$out/udev.part"
  rm -rf "$out/download"
  echo "$udev" >"$out/udev.part/version"
  mv "$out/udev.part" "$out/udev"
fi

# The initramfs is cheap: made again every time, so a change of init is never stale.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/modules"
cp /bin/busybox "$work/bin/busybox"
cp "$out/modules-$version"/* "$work/modules/"
cp "$here/guest-init" "$work/init"
chmod 755 "$work/init"
(cd "$work" && find . | cpio -o -H newc --quiet) | gzip -1 >"$out/initramfs.gz.part"
mv "$out/initramfs.gz.part" "$out/initramfs.gz"
ln -sfn "vmlinuz-$version" "$out/vmlinuz"
