# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# Shared by ./run and ./test: install what is missing, then configure and build.

ORVANE_BUILD_PACKAGES=(g++ cmake ninja-build qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-dejavu-core)
ORVANE_TEST_PACKAGES=(xvfb xauth xdotool x11-utils libx11-dev clang-format desktop-file-utils
  appstream dpkg-dev clang libclang-rt-14-dev strace)

# Installs the named Debian packages that are not installed yet (sudo when not root).
orvane_install() {
  local missing=()
  local p
  for p in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" != "install ok installed" ]; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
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
