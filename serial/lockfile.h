// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// UUCP-style lock files (/var/lock/LCK..ttyS0) are how minicom-like tools claim a port;
// flock and TIOCEXCL do not see them. We honour them but never write one.

#include <string>
#include <sys/types.h>

struct LockHolder
{
    pid_t pid = 0; // 0: nobody (no file, unreadable, or its process is gone)
};

// The live process holding a lock file for the device at `devicePath`, if any.
// `lockDir` is where such files live; tests point it elsewhere.
LockHolder FindLockHolder(const std::string &devicePath, const std::string &lockDir = "/var/lock");

// "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3 (after resolving links).
std::string LockFileName(const std::string &devicePath);
