// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace serial {

namespace {

// Shared by the lookups below and replaced whole, with no lock, by SetSystemPaths: set the paths
// before other threads start asking.
SystemPaths g_paths;

bool isPtyDeviceEnd(dev_t rdev)
{
    // UNIX 98 pty device ends: majors 136..143.
    const unsigned m = major(rdev);
    return m >= 136 && m <= 143;
}

DeviceKind realKindOfDevice(dev_t rdev)
{
    // Settled by the device number alone, so a pseudo-terminal is recognised whether or not sysfs
    // has an entry for it.
    if (isPtyDeviceEnd(rdev))
        return DeviceKind::PseudoTerminal;
    // sysfs knows every registered terminal: /sys/dev/char/4:64/subsystem -> .../class/tty.
    const std::string link = g_paths.sysDir + "/dev/char/" + std::to_string(major(rdev)) + ":"
        + std::to_string(minor(rdev)) + "/subsystem";
    char target[4096];
    // readlink writes no terminating NUL, so the returned length alone bounds the text. A missing
    // link, or one that cannot be read, ends as Other.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return DeviceKind::Other;
    const std::string_view t(target, static_cast<std::size_t>(n));
    // The slash belongs to the match: ".../class/tty" passes, while a class whose name merely ends
    // in "tty" does not.
    return t.size() >= 4 && t.substr(t.size() - 4) == "/tty" ? DeviceKind::Terminal
                                                             : DeviceKind::Other;
}

// KindOfDevice calls through this pointer without a check; its setter swaps nullptr for the real
// function, so it is never null. g_groupFacts below follows the same rule.
DeviceKindFn g_kindOf = &realKindOfDevice;

GroupFacts realGroupFacts(gid_t gid)
{
    GroupFacts facts;
    // This login's groups, as the kernel has them now.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    // The first call, with size 0, only asked for the count. The list is used only if the second
    // call fills exactly that many entries.
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (gid_t g : groups)
            facts.loginHas = facts.loginHas || g == gid;
    }
    // getgroups may leave out the effective group, so it is compared separately.
    facts.loginHas = facts.loginHas || ::getegid() == gid;
    // The group database, as a new login would get it.
    const passwd *pw = ::getpwuid(::getuid());
    // A user without a passwd entry keeps member false, but what was found about the login still
    // stands.
    if (!pw)
        return facts;
    const std::string user = pw->pw_name;
    if (pw->pw_gid == gid)
        facts.member = true;
    int n = 64;
    std::vector<gid_t> list(static_cast<std::size_t>(n));
    // When the list is too short, getgrouplist returns -1 and puts the needed count in n: with 70
    // groups the first call fails at 64, the list grows to 70 and the second call fills it.
    if (::getgrouplist(user.c_str(), pw->pw_gid, list.data(), &n) < 0 && n > 0) {
        list.resize(static_cast<std::size_t>(n));
        ::getgrouplist(user.c_str(), pw->pw_gid, list.data(), &n);
    }
    for (int i = 0; i < n && i < static_cast<int>(list.size()); ++i)
        facts.member = facts.member || list[static_cast<std::size_t>(i)] == gid;
    return facts;
}

GroupFactsFn g_groupFacts = &realGroupFacts;

// Reads a small file of /proc without blocking and without following a planted link.
std::string readSmall(const std::string &path, std::size_t limit = 4096)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string out;
    char buf[1024];
    // The limit is tested before each read, not applied to its result: with limit 64 a single read
    // may still return 1024 bytes. Callers get an empty string both for a file that won't open and
    // for an empty one.
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool isNumber(const char *s)
{
    // Without this test an empty name would pass as a number, since the loop would find nothing to
    // reject.
    if (!*s)
        return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9')
            return false;
    }
    return true;
}

template<typename Fn>
void forEachProcess(Fn &&fn)
{
    DIR *d = ::opendir(g_paths.procDir.c_str());
    if (!d)
        return;
    const pid_t self = ::getpid();
    while (const dirent *e = ::readdir(d)) {
        if (!isNumber(e->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (pid != self)
            fn(pid);
    }
    ::closedir(d);
}

// The pty index that a master descriptor of process `pid` stands for, or -1.
long ptyIndexOfMaster(pid_t pid, const char *fd)
{
    const std::string info
        = readSmall(g_paths.procDir + "/" + std::to_string(pid) + "/fdinfo/" + fd);
    // The number starts 10 characters on, just past "tty-index:"; strtol skips the blanks before
    // it.
    const std::size_t at = info.find("tty-index:");
    if (at == std::string::npos)
        return -1;
    return std::strtol(info.c_str() + at + 10, nullptr, 10);
}

// Each major covers 256 terminals: 136:5 is index 5, 137:5 is index 261. Valid only for numbers
// that isPtyDeviceEnd accepts.
long ptyIndex(dev_t rdev)
{
    return static_cast<long>((major(rdev) - 136) * 256 + minor(rdev));
}

} // namespace

const SystemPaths &CurrentSystemPaths()
{
    return g_paths;
}

void SetSystemPaths(const SystemPaths &paths)
{
    g_paths = paths;
}

std::string ProcessName(pid_t pid)
{
    std::string name = readSmall(g_paths.procDir + "/" + std::to_string(pid) + "/comm", 64);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name;
}

std::vector<ProcessRef> ProcessesHolding(dev_t rdev)
{
    std::vector<ProcessRef> found;
    forEachProcess([&](pid_t pid) {
        const std::string fdDir = g_paths.procDir + "/" + std::to_string(pid) + "/fd";
        DIR *d = ::opendir(fdDir.c_str());
        if (!d)
            return; // another user's process: not ours to see
        bool holds = false;
        while (!holds) {
            const dirent *e = ::readdir(d);
            if (!e)
                break;
            struct stat st
            {
            };
            // stat follows the descriptor's link to the open file itself, and the device number is
            // compared, not the path, so a device opened under another name is found too. A
            // descriptor closed meanwhile fails stat and counts as no match.
            holds = isNumber(e->d_name) && ::stat((fdDir + "/" + e->d_name).c_str(), &st) == 0
                && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
        }
        ::closedir(d);
        if (holds)
            found.push_back({pid, ProcessName(pid)});
    });
    return found;
}

ProcessRef PseudoTerminalMaker(dev_t rdev)
{
    if (!isPtyDeviceEnd(rdev))
        return {};
    ProcessRef maker;
    forEachProcess([&](pid_t pid) {
        // forEachProcess cannot be stopped early, so once a maker is found the remaining processes
        // are passed over here.
        if (maker.pid > 0)
            return;
        const std::string fdDir = g_paths.procDir + "/" + std::to_string(pid) + "/fd";
        DIR *d = ::opendir(fdDir.c_str());
        if (!d)
            return;
        while (const dirent *e = ::readdir(d)) {
            struct stat st
            {
            };
            // Every master opened through the multiplexer shows device 5:2, so only the index in
            // fdinfo tells which terminal it serves. An unreadable index gives -1, which no
            // terminal has.
            if (isNumber(e->d_name) && ::stat((fdDir + "/" + e->d_name).c_str(), &st) == 0
                && S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 2)
                && ptyIndexOfMaster(pid, e->d_name) == ptyIndex(rdev)) {
                maker = {pid, ProcessName(pid)};
                break;
            }
        }
        ::closedir(d);
    });
    return maker;
}

ProcessRef FlockHolder(dev_t dev, ino_t ino)
{
    const std::string locks = readSmall(g_paths.procDir + "/locks", 1 << 20);
    std::size_t pos = 0;
    while (pos < locks.size()) {
        std::size_t end = locks.find('\n', pos);
        if (end == std::string::npos)
            end = locks.size();
        const std::string line = locks.substr(pos, end - pos);
        pos = end + 1;
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF"; waiters carry "->" and hold nothing.
        char kind[16] = {}, mode[16] = {}, access[16] = {};
        long pid = 0;
        unsigned maj = 0, min = 0;
        unsigned long inode = 0;
        // Seven conversions must succeed; the skipped leading number is not counted. Device
        // numbers are hexadecimal and the inode decimal: "00:1a:5" is major 0, minor 26, inode 5.
        // The widths of 15 leave room for the NUL in each array.
        if (line.find("->") != std::string::npos
            || std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access,
                           &pid, &maj, &min, &inode)
                != 7)
            continue;
        // Other kinds of lock, such as POSIX, are listed in the same table and are passed over.
        if (std::strcmp(kind, "FLOCK") == 0 && makedev(maj, min) == dev && inode == ino && pid > 0)
            return {static_cast<pid_t>(pid), ProcessName(static_cast<pid_t>(pid))};
    }
    return {};
}

bool IsSystemConsole(dev_t rdev)
{
    // "ttyS0                -W- (EC  p a)    4:64": the device numbers end each line.
    const std::string consoles = readSmall(g_paths.procDir + "/consoles", 1 << 16);
    std::size_t pos = 0;
    while (pos < consoles.size()) {
        std::size_t end = consoles.find('\n', pos);
        if (end == std::string::npos)
            end = consoles.size();
        const std::string line = consoles.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t space = line.find_last_of(" \t");
        unsigned maj = 0, min = 0;
        // Only the text after the last blank is parsed, here in decimal: "4:64" gives major 4,
        // minor 64. A line that doesn't end in such a pair is skipped.
        if (space != std::string::npos
            && std::sscanf(line.c_str() + space + 1, "%u:%u", &maj, &min) == 2
            && makedev(maj, min) == rdev)
            return true;
    }
    return false;
}

GroupFacts UserGroupFacts(gid_t gid)
{
    return g_groupFacts(gid);
}

void SetGroupFactsForTesting(GroupFactsFn fn)
{
    g_groupFacts = fn ? fn : &realGroupFacts;
}

DeviceKind KindOfDevice(dev_t rdev)
{
    return g_kindOf(rdev);
}

void SetDeviceKindForTesting(DeviceKindFn fn)
{
    g_kindOf = fn ? fn : &realKindOfDevice;
}

} // namespace serial
