// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/lockfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string LockFileName(const std::string &devicePath)
{
    std::string name = devicePath;
    if (char *real = ::realpath(devicePath.c_str(), nullptr)) {
        name = real;
        std::free(real);
    }
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    for (char &c : name) {
        if (c == '/')
            c = '_';
    }
    return "LCK.." + name;
}

LockHolder FindLockHolder(const std::string &devicePath, const std::string &lockDir)
{
    const std::string file = lockDir + "/" + LockFileName(devicePath);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[64] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return {};

    long pid = 0;
    const auto isText = [](char c) {
        return c == ' ' || c == '\n' || (c >= '0' && c <= '9');
    };
    if (n == 4 && !(isText(buf[0]) && isText(buf[1]) && isText(buf[2]) && isText(buf[3]))) {
        // Old binary format: the PID as a native 4-byte integer.
        std::int32_t raw = 0;
        std::memcpy(&raw, buf, sizeof raw);
        pid = raw;
    } else {
        char *end = nullptr;
        pid = std::strtol(buf, &end, 10);
        if (end == buf)
            return {};
    }
    if (pid <= 0 || pid > INT_MAX)
        return {};
    // ESRCH: a stale file left by a crash; EPERM still means the process is alive.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return {};
    return {static_cast<pid_t>(pid)};
}
