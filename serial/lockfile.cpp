// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/lockfile.h"

#include "serial/system.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace serial {

namespace {

// Real lock files hold eleven bytes; anything much larger was not written by a locker.
constexpr off_t kMaxLockFileSize = 128;

std::string resolved(const std::string &path)
{
    std::string out = path;
    if (char *real = ::realpath(path.c_str(), nullptr)) {
        out = real;
        std::free(real);
    }
    return out;
}

struct LockContent
{
    pid_t pid = 0;
    uid_t owner = 0;
};

// The PID in the lock file at `path` (0 if none) and the file's owner. Never blocks (a FIFO
// planted there), never follows a link (to someone's terminal), never becomes a controlling
// terminal.
LockContent readLock(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st
    {
    };
    char buf[kMaxLockFileSize] = {};
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxLockFileSize) {
        do {
            n = ::read(fd, buf, sizeof buf);
        } while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    if (n <= 0)
        return {};
    return {ParseLockPid(std::string_view(buf, static_cast<std::size_t>(n))), st.st_uid};
}

pid_t readLockFile(const std::string &path)
{
    return readLock(path).pid;
}

// Reads a small file of /proc without blocking: at most `limit` bytes.
std::string readProcFile(const std::string &path, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

std::string procPath(pid_t pid, const char *what)
{
    return CurrentSystemPaths().procDir + "/" + std::to_string(pid) + "/" + what;
}

// Whether the process may have written a lock file owned by `owner`: a locker writes its
// own file, so the owner is one of the process's users (real, effective, saved, file
// system), or root, who may write for anyone. Anyone may read a process's users.
bool mayHaveWritten(pid_t pid, uid_t owner)
{
    if (owner == 0)
        return true;
    const std::string status = readProcFile(procPath(pid, "status"), 4096);
    const std::size_t at = status.find("\nUid:");
    if (at == std::string::npos)
        return true; // nothing to judge by: the lock's word stands
    unsigned long ids[4] = {};
    if (std::sscanf(status.c_str() + at + 6, "%lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3])
        != 4)
        return true;
    for (unsigned long id : ids) {
        if (id == owner)
            return true;
    }
    return false;
}

bool isAlive(pid_t pid)
{
    // EPERM: alive, but another user's. ESRCH: a stale file left by a crash.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

bool sameDevice(const std::string &path, dev_t rdev)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

// Whether a lock name ("serial_by-id_usb-X_Y-if00") leads back to the device: each '_' may
// have been a '/' or a '_' of the original path, so directories under /dev are followed
// wherever one exists. Bounded, since the names come from a directory anyone can write to.
bool nameLeadsTo(const std::string &dir, std::string_view rest, dev_t rdev, int depth, int &budget)
{
    if (depth > 8 || --budget < 0)
        return false;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] != '_')
            continue;
        const std::string path = dir + "/" + std::string(rest.substr(0, i));
        if (i == rest.size())
            return sameDevice(path, rdev);
        struct stat st
        {
        };
        if (i > 0 && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
            && nameLeadsTo(path, rest.substr(i + 1), rdev, depth + 1, budget))
            return true;
    }
    return false;
}

enum class Sight { Holds, DoesNotHold, CannotSee };

// Whether process `pid` has the device open, when this user may look into it.
Sight processSight(pid_t pid, dev_t rdev)
{
    const std::string fdDir = procPath(pid, "fd");
    DIR *d = ::opendir(fdDir.c_str());
    if (!d)
        return Sight::CannotSee;
    Sight sight = Sight::DoesNotHold;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.' && sameDevice(fdDir + "/" + e->d_name, rdev)) {
            sight = Sight::Holds;
            break;
        }
    }
    ::closedir(d);
    return sight;
}

// Whether the process's command line names the device under any name ("-D /tmp/link",
// "--device=/dev/serial/by-id/..."): anyone may read it, also of another user's process
// whose descriptors stay hidden. Bounded in size and in the names tried.
bool commandLineNames(pid_t pid, dev_t rdev)
{
    const std::string cmdline = readProcFile(procPath(pid, "cmdline"), 8192);
    int tried = 0;
    for (std::size_t pos = 0; pos < cmdline.size() && tried < 64;) {
        std::size_t end = cmdline.find('\0', pos);
        if (end == std::string::npos)
            end = cmdline.size();
        std::string arg = cmdline.substr(pos, end - pos);
        pos = end + 1;
        if (const std::size_t eq = arg.find('='); eq != std::string::npos)
            arg.erase(0, eq + 1);
        else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && arg[2] == '/')
            arg.erase(0, 2); // -D/dev/ttyUSB0
        if (arg.empty() || arg[0] != '/')
            continue;
        ++tried;
        if (sameDevice(arg, rdev))
            return true;
    }
    return false;
}

long long monotonicMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string lockContent()
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    return text;
}

// Creates `path` holding our PID, atomically: readers never see it empty. false with errno.
bool createLock(const std::string &path)
{
    const std::string content = lockContent();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string temp
            = path + ".orvane-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const int fd = ::open(
            temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue; // planted under our temporary name: take another
            return false;
        }
        ::fchmod(fd, 0644); // whatever the umask, lockers of other users must read it
        const bool written
            = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        ::close(fd);
        const int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
        const int err = written ? errno : EIO;
        ::unlink(temp.c_str());
        if (linked == 0)
            return true;
        errno = err;
        return false;
    }
    errno = EEXIST;
    return false;
}

} // namespace

pid_t ParseLockPid(std::string_view content)
{
    const auto isText = [](char c) {
        return c == ' ' || c == '\n' || c == '\t' || (c >= '0' && c <= '9');
    };
    if (content.size() == 4
        && !(isText(content[0]) && isText(content[1]) && isText(content[2])
             && isText(content[3]))) {
        // The old binary format: the PID as a native 4-byte integer.
        std::int32_t raw = 0;
        std::memcpy(&raw, content.data(), sizeof raw);
        return raw > 0 ? static_cast<pid_t>(raw) : 0;
    }
    std::size_t i = 0;
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t'))
        ++i;
    long long pid = 0;
    const std::size_t digits = i;
    for (; i < content.size() && content[i] >= '0' && content[i] <= '9'; ++i) {
        pid = pid * 10 + (content[i] - '0');
        if (pid > INT_MAX)
            return 0;
    }
    if (i == digits)
        return 0;
    // Some lockers add the program's name after the PID; anything glued to the digits is
    // not a PID.
    if (i < content.size() && content[i] != '\n' && content[i] != ' ' && content[i] != '\t'
        && content[i] != '\0')
        return 0;
    return static_cast<pid_t>(pid);
}

std::string LockFileName(const std::string &devicePath)
{
    std::string name = devicePath;
    if (name.rfind("/dev/", 0) == 0) {
        name.erase(0, 5);
    } else if (const std::size_t slash = name.find_last_of('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    for (char &c : name) {
        if (c == '/')
            c = '_';
    }
    return "LCK.." + name;
}

namespace {

// Who the lock file names, if that may count: alive, not us, plausibly its own writing. A
// lock that names this device then counts unless the process is seen not to have it open.
LockHolder judgeLock(const std::string &file, dev_t rdev, bool nameIsThisDevice)
{
    const LockContent lock = readLock(file);
    if (lock.pid == ::getpid() || !isAlive(lock.pid) || !mayHaveWritten(lock.pid, lock.owner))
        return {};
    switch (processSight(lock.pid, rdev)) {
    case Sight::Holds:
        return {lock.pid, file, false, false};
    case Sight::DoesNotHold:
        return {};
    case Sight::CannotSee:
        break;
    }
    if (commandLineNames(lock.pid, rdev))
        return {lock.pid, file, false, false};
    if (nameIsThisDevice)
        return {lock.pid, file, true, false};
    return {};
}

} // namespace

LockHolder FindLockHolder(const std::string &givenPath, dev_t rdev, const std::string &lockDir)
{
    std::set<std::string> checked;
    for (const std::string &name : {LockFileName(givenPath), LockFileName(resolved(givenPath))}) {
        if (!checked.insert(name).second)
            continue;
        if (LockHolder h = judgeLock(lockDir + "/" + name, rdev, true); h.pid > 0)
            return h;
    }
    // Lock files written under any other name of the same device (a by-id link, a link of
    // the user's own): the name may lead back to the device, or the live process behind it
    // may be seen holding the device. Anyone can fill this directory, so the scan is bounded
    // and says when it stopped short.
    DIR *d = ::opendir(lockDir.c_str());
    if (!d)
        return {};
    LockHolder holder;
    const long long deadline = monotonicMs() + kLockScanMaxMs;
    int examined = 0;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("LCK..", 0) != 0 || checked.count(name))
            continue;
        if (examined >= kLockScanMaxFiles || monotonicMs() >= deadline) {
            holder.incomplete = true;
            break;
        }
        ++examined;
        const std::string file = lockDir + "/" + name;
        // Cheap first: most planted or stale files end here, before any name is followed.
        const LockContent lock = readLock(file);
        if (lock.pid == ::getpid() || !isAlive(lock.pid))
            continue;
        int budget = 1000;
        const bool named = nameLeadsTo(CurrentSystemPaths().devDir,
                                       std::string_view(name).substr(5), rdev, 0, budget);
        if (LockHolder h = judgeLock(file, rdev, named); h.pid > 0) {
            holder = h;
            break;
        }
    }
    ::closedir(d);
    return holder;
}

pid_t OwnLock::acquire(const std::string &givenPath, dev_t rdev, const std::string &lockDir)
{
    release();
    std::vector<std::string> names{LockFileName(resolved(givenPath))};
    if (const std::string given = LockFileName(givenPath); given != names.front())
        names.push_back(given);
    for (const std::string &name : names) {
        const std::string path = lockDir + "/" + name;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (createLock(path)) {
                m_files.push_back(path);
                break;
            }
            if (errno != EEXIST)
                break; // not writable here: go on without
            const pid_t pid = readLockFile(path);
            if (pid != ::getpid() && isAlive(pid)) {
                if (const LockHolder h = judgeLock(path, rdev, true); h.pid > 0) {
                    release();
                    return h.pid;
                }
                break; // a live process's file that does not hold the port: left alone
            }
            // Stale, or garbage: take it over. In a sticky directory another user's file
            // cannot be removed; then we go on without that one.
            struct stat st
            {
            };
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
                || ::unlink(path.c_str()) != 0)
                break;
        }
    }
    return 0;
}

void OwnLock::release()
{
    for (const std::string &path : m_files) {
        // Only if it still names us: someone may have taken over a file we lost.
        if (readLockFile(path) == ::getpid())
            ::unlink(path.c_str());
    }
    m_files.clear();
}

} // namespace serial
