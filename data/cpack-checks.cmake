# SPDX-FileCopyrightText: Orvane_RS-232C developers
# SPDX-License-Identifier: MIT
# Read by cpack before it builds a package. The Debian generator finds the package's
# dependencies with dpkg-shlibdeps and file; when either is missing it only warns and
# writes a package with an empty Depends, which installs anywhere and then cannot start.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(ORVANE_SHLIBDEPS dpkg-shlibdeps)
  find_program(ORVANE_FILE file)
  if(NOT ORVANE_SHLIBDEPS OR NOT ORVANE_FILE)
    message(FATAL_ERROR "Building the Debian package needs dpkg-shlibdeps and file: "
      "apt-get install dpkg-dev file (scripts/package.sh installs them and builds it).")
  endif()
endif()
