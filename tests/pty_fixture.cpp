// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "tests/pty_fixture.h"

#include "serial/port.h"
#include "serial/system.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The parts under test, by their plain names.
using namespace serial;

#ifndef ORVANE_LOOPBACK_BINARY
#error "ORVANE_LOOPBACK_BINARY must name the loopback device program"
#endif

// Keeps its own descriptor on the device side, because on Linux reads from a pty master fail once
// the last device-side descriptor closes; code under test may so open and close the port
// repeatedly.
PtyPair::PtyPair()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return;
    m_path = ::ptsname(m_master);
    m_hold = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // In the default mode the terminal would echo what the test writes, hold input until a newline
    // and translate line ends; raw mode passes bytes unchanged.
    termios tio{};
    ::tcgetattr(m_hold, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_hold, TCSANOW, &tio);
}

PtyPair::~PtyPair()
{
    if (m_hold >= 0)
        ::close(m_hold);
    if (m_master >= 0)
        ::close(m_master);
}

// Returns at most `count` bytes, and fewer when the time runs out or the master is closed. The
// timeout covers the whole call, not each poll.
std::vector<unsigned char> PtyPair::read(std::size_t count, int timeoutMs)
{
    std::vector<unsigned char> got;
    const double end = NowMs() + timeoutMs;
    while (got.size() < count && m_master >= 0) {
        const int left = std::max(0, static_cast<int>(end - NowMs()));
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, left) <= 0) {
            if (left == 0)
                break;
            continue;
        }
        unsigned char buf[256];
        // Never asks for more than is still missing, so surplus bytes wait for the next call: with
        // `count` 300, at most 256 and then at most 44.
        const ssize_t n = ::read(m_master, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void PtyPair::write(const std::vector<unsigned char> &bytes)
{
    if (!bytes.empty())
        (void)!::write(m_master, bytes.data(), bytes.size());
}

// Waits for input, then counts it without consuming it, so the code under test can still read
// those bytes.
int PtyPair::pendingAtDevice(int timeoutMs) const
{
    pollfd pfd{m_hold, POLLIN, 0};
    ::poll(&pfd, 1, timeoutMs);
    int pending = 0;
    ::ioctl(m_hold, FIONREAD, &pending);
    return pending;
}

// Exclusivity belongs to the terminal, not to a descriptor, so `m_hold` sees it even when another
// descriptor set it.
bool PtyPair::exclusive() const
{
    int excl = 0;
    return ::ioctl(m_hold, TIOCGEXCL, &excl) == 0 && excl != 0;
}

void PtyPair::hangUp()
{
    if (m_hold >= 0)
        ::close(m_hold);
    if (m_master >= 0)
        ::close(m_master);
    // With -1 here the destructor does not close the numbers again, and a later `read` returns
    // empty at once.
    m_hold = m_master = -1;
}

// Starts the program and takes the first line of its output as the device path. If it exits or
// stays silent for 5 seconds, the path remains unset.
LoopbackPeer::LoopbackPeer(const std::vector<std::string> &args)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> argv{ORVANE_LOOPBACK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    m_out = fds[0];
    std::string line;
    const double end = NowMs() + 5000;
    while (NowMs() < end) {
        pollfd pfd{m_out, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        // One byte at a time, so nothing after the newline is swallowed; `figures` and `stop` read
        // from the same pipe later.
        char c;
        if (::read(m_out, &c, 1) != 1)
            break;
        if (c == '\n') {
            m_path = line;
            break;
        }
        line += c;
    }
}

// Reads to end of file before reaping, so a child still writing cannot block on a full pipe. A
// second call, such as the destructor's, returns an empty string.
std::string LoopbackPeer::stop()
{
    std::string text;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        char buf[256];
        ssize_t n;
        while ((n = ::read(m_out, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string LoopbackPeer::figures()
{
    std::string line;
    if (m_pid <= 0)
        return line;
    ::kill(m_pid, SIGUSR1);
    const double end = NowMs() + 3000;
    while (NowMs() < end) {
        pollfd pfd{m_out, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        char c;
        if (::read(m_out, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

// An answer starting "read=120" gives 120, as the conversion stops at the first non-digit; any
// other answer, or none, gives -1.
long LoopbackPeer::bytesRead()
{
    const std::string f = figures();
    return f.rfind("read=", 0) == 0 ? std::strtol(f.c_str() + 5, nullptr, 10) : -1;
}

LoopbackPeer::~LoopbackPeer()
{
    stop();
}

namespace {
std::array<std::string, 4> &portPaths()
{
    static std::array<std::string, 4> paths;
    return paths;
}
} // namespace

void UsePorts(const std::vector<std::string> &paths)
{
    for (std::size_t i = 0; i < portPaths().size(); ++i)
        portPaths()[i]
            = i < paths.size() ? paths[i] : "/dev/orvane-absent-com" + std::to_string(i + 1);
    // The resolver looks in the shared table at each call, so a later `UsePort` takes effect
    // without installing it again.
    SetDeviceResolver([](int i) { return portPaths()[static_cast<std::size_t>(i)]; });
}

// `portIndex` counts from 0 and must be below 4.
void UsePort(int portIndex, const std::string &path)
{
    portPaths()[static_cast<std::size_t>(portIndex)] = path;
}

PrivateLockDir::PrivateLockDir()
{
    // A writable array, since mkdtemp replaces the X's in place.
    char dir[] = "/tmp/orvane-lock-XXXXXX";
    if (::mkdtemp(dir))
        m_path = dir;
    SystemPaths paths = CurrentSystemPaths();
    m_previous = paths.lockDir;
    paths.lockDir = m_path;
    SetSystemPaths(paths);
}

PrivateLockDir::~PrivateLockDir()
{
    // Starts from the paths as they are now, so only the lock folder is put back and other changes
    // survive.
    SystemPaths paths = CurrentSystemPaths();
    paths.lockDir = m_previous;
    SetSystemPaths(paths);
    if (DIR *d = ::opendir(m_path.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                const std::string entry = m_path + "/" + e->d_name;
                // unlink refuses a directory, so an entry that is an empty folder goes by rmdir
                // instead.
                if (::unlink(entry.c_str()) != 0)
                    ::rmdir(entry.c_str());
            }
        }
        ::closedir(d);
    }
    ::rmdir(m_path.c_str());
}

// A file that does not exist reads as an empty string, just like an empty one.
std::string PrivateLockDir::read(const std::string &name) const
{
    std::ifstream in(m_path + "/" + name);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void PrivateLockDir::write(const std::string &name, const std::string &content) const
{
    std::ofstream(m_path + "/" + name) << content;
}

// Forks a child that takes the device as `hold` says, writes the lock file if one is named, and
// then sleeps until SIGTERM. The constructor waits up to 5 seconds for its report, so `m_ready`
// means the hold is in place.
HolderProcess::HolderProcess(const std::string &path, Hold hold, const std::string &lockFile,
                             const std::string &name)
    : m_lockFile(lockFile)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    // The child blocks SIGTERM before reporting, so a signal arriving before sigwait stays pending
    // instead of killing it before its clean-up.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    m_pid = ::fork();
    if (m_pid == 0) {
        // Nothing of the test's own: a real second program holds no pty master of ours.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != ready[1])
                ::close(fd);
        }
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        if (!name.empty())
            ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        const int fd
            = hold == LockFileOnly ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        bool ok = fd >= 0 || hold == LockFileOnly;
        if (ok && hold == Flock)
            ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (ok && hold == Exclusive)
            ok = ::ioctl(fd, TIOCEXCL) == 0;
        if (ok && !lockFile.empty()) {
            char text[16];
            // The child's own pid, padded to ten columns: 1234 becomes six blanks, the digits and
            // a newline.
            std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            std::ofstream(lockFile) << text;
        }
        const char byte = ok ? 'r' : 'x';
        (void)!::write(ready[1], &byte, 1);
        int sig = 0;
        ::sigwait(&term, &sig);
        // A program that ends properly gives its exclusivity back.
        if (hold == Exclusive)
            ::ioctl(fd, TIOCNXCL);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    pollfd pfd{ready[0], POLLIN, 0};
    if (::poll(&pfd, 1, 5000) == 1 && ::read(ready[0], &byte, 1) == 1)
        m_ready = byte == 'r';
    ::close(ready[0]);
}

// SIGKILL skips the child's clean-up, so its lock file stays behind naming a dead process. Reaping
// matters: a zombie's pid would still count as existing.
void HolderProcess::killAbruptly()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

HolderProcess::~HolderProcess()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (!m_lockFile.empty())
        ::unlink(m_lockFile.c_str());
}

int OpenFdCount()
{
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] != '.')
                ++n;
        }
        ::closedir(d);
    }
    return n - 1; // the directory stream itself
}

// The monotonic clock keeps deadlines right when the system time is changed.
double NowMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Dropping root cannot be undone, so `what` runs in a child; only its returned string comes back,
// and changes it makes to memory are lost. Failure gives an empty string.
std::string RunAsNobody(const std::function<std::string()> &what)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Group first: after setuid the process may no longer change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const std::string out = what();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return out;
}
