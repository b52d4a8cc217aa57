# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# Shared by ./run, ./test and the other scripts: install what is missing, then configure and
# build.

ORVANE_BUILD_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools qt6-tools-dev
  qt6-tools-dev-tools qt6-l10n-tools libgl-dev libudev-dev
  qt6-base-private-dev libwayland-dev wayland-protocols libwayland-bin qt6-wayland
  fonts-dejavu-core)
# What `cpack -G DEB` needs to find the package's dependencies (dpkg-shlibdeps and file), and
# lintian to judge the result.
ORVANE_PACKAGE_PACKAGES=(dpkg-dev file lintian)
ORVANE_TEST_PACKAGES=(xvfb xauth xdotool x11-utils libx11-dev libxdamage-dev clang-format desktop-file-utils
  appstream clang libclang-rt-14-dev strace ser2net weston sway grim
  qemu-system-x86 busybox-static cpio libkmod2
  "${ORVANE_PACKAGE_PACKAGES[@]}")

# Installs the named Debian packages that are not installed yet: as root directly, otherwise
# through sudo. Without either it says what to run as root and fails.
orvane_install() {
  local missing=()
  local p
  for p in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" != "install ok installed" ]; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local line="apt-get install --no-install-recommends ${missing[*]}"
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    # -n: never sit at a password prompt that a script cannot answer; say what to do instead.
    if ! command -v sudo >/dev/null 2>&1 || ! sudo -n true 2>/dev/null; then
      if command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
        echo "Installing these Debian packages needs root; sudo asks for your password."
        if ! sudo -v; then
          orvane_need_root "$line"
          return 1
        fi
      else
        orvane_need_root "$line"
        return 1
      fi
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

orvane_need_root() {
  cat >&2 <<EOF
Some Debian packages are missing, and installing them needs root (sudo is not available to
you here). Run this as root, then start this script again:

    $1

EOF
}

# orvane_build DIR [cmake options...]  (ORVANE_TARGETS, if set, limits what is built)
orvane_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  if [ -n "${ORVANE_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$dir" --target $ORVANE_TARGETS
  else
    cmake --build "$dir"
  fi
}
