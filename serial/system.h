// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// What the running system says about a serial device before we touch it: which processes
// have it open, whose controlling terminal it is, whether it is a system console, and who
// holds a flock on it. Read from /proc; only what this user may see is seen.

#include <string>
#include <sys/types.h>
#include <vector>

namespace serial {

// Where the port layer looks. The program hands it down at start-up; tests point the paths
// at directories of their own.
struct SystemPaths
{
    std::string lockDir = "/var/lock"; // UUCP lock files (LCK..name)
    std::string procDir = "/proc";
    std::string devDir = "/dev"; // where lock file names are looked up again
    std::string sysDir = "/sys";
};

struct ProcessRef
{
    pid_t pid = 0;
    std::string name; // the command name from /proc/PID/comm, may be empty
};

// The paths in use (set with SetSystemPaths, defaults above).
const SystemPaths &CurrentSystemPaths();
void SetSystemPaths(const SystemPaths &paths);

// Command name of a process, or empty if it cannot be read.
std::string ProcessName(pid_t pid);

// Processes other than this one that have the character device `rdev` open, the maker of
// a pseudo-terminal among them when it holds the device end: who holds it may be who made
// it exclusive, and the kernel does not say who did.
std::vector<ProcessRef> ProcessesHolding(dev_t rdev);

// The process that made the pseudo-terminal `rdev` (it holds the multiplexer end), or pid 0
// when none is seen or `rdev` is no pseudo-terminal.
ProcessRef PseudoTerminalMaker(dev_t rdev);

// The process holding a flock on the file (device, inode), or pid 0 if none is seen.
ProcessRef FlockHolder(dev_t dev, ino_t ino);

// Whether this user belongs to group `gid` (as its primary group or a member in the group
// database), and whether this process's login already has it (a new member must log in
// again). Tests install their own answers; nullptr restores the real ones.
struct GroupFacts
{
    bool member = false;
    bool loginHas = false;
};
GroupFacts UserGroupFacts(gid_t gid);
using GroupFactsFn = GroupFacts (*)(gid_t gid);
void SetGroupFactsForTesting(GroupFactsFn fn);

// Whether `rdev` is one of the system consoles listed in /proc/consoles.
bool IsSystemConsole(dev_t rdev);

// What a character device is: the device end of a pseudo-terminal (its far end legitimately
// keeps it open), a terminal of the kernel's tty class (a UART, a USB adapter), or something
// else (/dev/null). Tests replace the check so that a pty can stand in for a real serial
// device; nullptr restores it.
enum class DeviceKind { PseudoTerminal, Terminal, Other };
using DeviceKindFn = DeviceKind (*)(dev_t rdev);
DeviceKind KindOfDevice(dev_t rdev);
void SetDeviceKindForTesting(DeviceKindFn fn);

} // namespace serial
