// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// UUCP-style lock files (/var/lock/LCK..ttyS0) are how minicom-like tools claim a port; they
// use nothing else, so flock and TIOCEXCL do not see them. We honour theirs and, while we
// hold a port, keep one of our own there for them to see. The lock directory is writable by
// every local user: its files are read without blocking, without following links and only
// when they are small regular files.

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace serial {

// The PID in a lock file's content: ten ASCII digits right-aligned and a newline (any
// amount of leading blanks, a trailing newline optional) or the old 4-byte native integer.
// 0 when the content is neither.
pid_t ParseLockPid(std::string_view content);

// The lock file name minicom and friends use for a device path: "LCK.." and the path without
// "/dev/" with '/' turned into '_' ("LCK..serial_by-id_usb-X"), or the last component for a
// path outside /dev ("LCK..link" for /tmp/link). The path is taken as given, not resolved.
std::string LockFileName(const std::string &devicePath);

struct LockHolder
{
    pid_t pid = 0; // 0: nobody holds the device
    std::string file; // the lock file that says so
    // The process could not be looked into (another user's): only the lock file says it
    // holds the device, and the user must judge.
    bool unverified = false;
    // The lock directory held more than the bounds let us read: not every lock file was
    // looked at, so a holder may have been missed.
    bool incomplete = false;
};

// The bounds of a scan of the lock directory, which anyone may fill with files.
inline constexpr int kLockScanMaxFiles = 512;
inline constexpr int kLockScanMaxMs = 250;

// A live process other than this one that holds a lock file for the character device
// `rdev`, reached by `givenPath`: a lock under the given name, under the resolved name, or
// any lock file in `lockDir` whose name leads back to the same device. A lock counts only
// when its process may have written it (the file's owner is one of the process's users, or
// root) and, where this user can look into the process, when it really has the device open;
// where it cannot, another name of the device on the process's command line settles it, or
// failing that the lock file's word is taken (unverified). Lock files of dead processes and
// of this process never count. Bounded by kLockScanMaxFiles and kLockScanMaxMs.
LockHolder FindLockHolder(const std::string &givenPath, dev_t rdev, const std::string &lockDir);

// Lock files this process owns for the port it holds.
class OwnLock
{
public:
    OwnLock() = default;
    ~OwnLock() { release(); }
    OwnLock(const OwnLock &) = delete;
    OwnLock &operator=(const OwnLock &) = delete;

    // Writes our lock files for the device `rdev` (its resolved name and, if other, the
    // given one) in `lockDir`, taking over stale ones. Returns the PID of a holder found
    // while creating them, judged as FindLockHolder does (0: none); then nothing of ours is
    // left behind. A directory we cannot write to, or a live process's file that does not
    // count, is no failure: we go on without that lock file.
    pid_t acquire(const std::string &givenPath, dev_t rdev, const std::string &lockDir);
    // Removes the files written by acquire(), if they are still ours.
    void release();

private:
    std::vector<std::string> m_files;
};

} // namespace serial
