// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/port.h"

#include "serial/lockfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

std::uint8_t Status = 0;
bool PortOpen = false;

namespace {

struct Connection
{
    int fd = -1;
    bool weSetExclusive = false;
    std::uint8_t lastRead = 0;
};

Connection g_port;
std::string g_openError;

int realLineIoctl(int fd, unsigned long request, int bits)
{
    return ::ioctl(fd, request, &bits);
}

LineIoctlFn g_lineIoctl = &realLineIoctl;

constexpr speed_t kSpeeds[kRateCount]
    = {B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
constexpr int kRates[kRateCount] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

int openRetrying(const char *path)
{
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A port without modem lines (pty, some USB bridges) answers ENOTTY or EINVAL; that is not
// a fault of the connection, so the result is deliberately not examined by callers.
void lines(unsigned long request, int bits)
{
    if (g_port.fd >= 0)
        g_lineIoctl(g_port.fd, request, bits);
}

std::string groupName(gid_t gid)
{
    if (const group *gr = ::getgrgid(gid))
        return gr->gr_name;
    return std::to_string(gid);
}

std::string describeOpenErrno(const std::string &path, int err)
{
    switch (err) {
    case EACCES:
    case EPERM: {
        struct stat st
        {
        };
        std::string detail = "Permission denied for " + path;
        if (::stat(path.c_str(), &st) == 0)
            detail += " (group " + groupName(st.st_gid) + "): add your user to that group";
        return detail;
    }
    case EBUSY:
    case EWOULDBLOCK:
        return path + " is in use by another program";
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return "No such device: " + path;
    case EIO:
        return path + " is disconnected";
    case ENOTTY:
        return path + " is not a serial port";
    default:
        return path + ": " + std::strerror(err);
    }
}

// Fails with the errno-style reason when the settings cannot be made to stick.
int configure(int fd, int rateIndex)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return errno;
    ::cfmakeraw(&tio);
    // cfmakeraw leaves these as the previous user of the port left them: a leftover
    // IXOFF injects 0x11/0x13, a leftover CRTSCTS stalls writes and lets the driver own RTS.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (rateIndex >= 0 && rateIndex < kRateCount) {
        ::cfsetispeed(&tio, kSpeeds[rateIndex]);
        ::cfsetospeed(&tio, kSpeeds[rateIndex]);
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return errno;
    // tcsetattr reports success when only part of the request was taken.
    termios back{};
    if (::tcgetattr(fd, &back) != 0)
        return errno;
    if ((back.c_cflag & CSIZE) != CS8 || (back.c_cflag & (PARENB | CSTOPB | CRTSCTS)) != 0
        || ::cfgetospeed(&back) != ::cfgetospeed(&tio))
        return EINVAL;
    return 0;
}

void fail(const std::string &detail)
{
    g_openError = detail;
    Status = 1;
}

timespec monotonicNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

long long nsUntil(const timespec &deadline)
{
    const timespec now = monotonicNow();
    return (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL
        + (deadline.tv_nsec - now.tv_nsec);
}

timespec deadlineAfterMs(int ms)
{
    timespec ts = monotonicNow();
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

enum class Wait { Ready, TimedOut, Gone };

// Waits for `events` on the port until the deadline; EINTR only shortens the wait.
Wait waitFor(short events, const timespec &deadline)
{
    pollfd pfd{g_port.fd, events, 0};
    for (;;) {
        const long long left = nsUntil(deadline);
        if (left <= 0)
            return Wait::TimedOut;
        const timespec span{static_cast<time_t>(left / 1000000000LL),
                            static_cast<long>(left % 1000000000LL)};
        const int n = ::ppoll(&pfd, 1, &span, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Gone;
        }
        if (n == 0)
            continue; // the loop re-checks the deadline
        if (pfd.revents & events)
            return Wait::Ready;
        return Wait::Gone; // ERR / HUP / NVAL without data: the far side vanished
    }
}

// The device went away under us (unplugged adapter, closed pty master). Holding the fd
// would keep a re-plugged USB adapter from getting its old name back.
void dropVanished()
{
    ClosePort();
}

} // namespace

int RateForIndex(int rateIndex)
{
    return rateIndex >= 0 && rateIndex < kRateCount ? kRates[rateIndex] : 0;
}

std::string DevicePath(int portIndex)
{
    if (portIndex < 0 || portIndex >= kPortCount)
        return {};
    const std::string var = "ORVANE_COM" + std::to_string(portIndex + 1);
    if (const char *override = std::getenv(var.c_str()); override && *override)
        return override;
    return "/dev/ttyS" + std::to_string(portIndex);
}

const std::string &OpenPortError()
{
    return g_openError;
}

void OpenPort(int portIndex, int rateIndex)
{
    g_openError.clear();
    if (g_port.fd >= 0)
        ClosePort(); // never leak a descriptor, even if a caller forgot to close first

    const std::string path = DevicePath(portIndex);
    if (path.empty())
        return fail("No such port");

    // A minicom-style lock file is the only thing such tools leave; look before opening,
    // so a refused open touches neither their lines nor their bytes.
    if (const LockHolder holder = FindLockHolder(path); holder.pid > 0)
        return fail(path + " is in use by another program (process " + std::to_string(holder.pid)
                    + ")");

    const int fd = openRetrying(path.c_str());
    if (fd < 0)
        return fail(describeOpenErrno(path, errno));

    auto refuse = [&](const std::string &detail) {
        ::close(fd);
        fail(detail);
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(describeOpenErrno(path, errno == EWOULDBLOCK ? EBUSY : errno));
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        return refuse(describeOpenErrno(path, EBUSY));
    const bool weSetExclusive = ::ioctl(fd, TIOCEXCL) == 0;

    g_port.fd = fd;
    g_port.weSetExclusive = weSetExclusive;
    g_port.lastRead = 0;
    // The kernel raises both lines inside open(); drop them at once to keep the glitch short.
    lines(TIOCMBIC, TIOCM_RTS | TIOCM_DTR);

    if (const int err = configure(fd, rateIndex); err != 0) {
        ClosePort();
        return fail(describeOpenErrno(path, err));
    }
    lines(TIOCMBIC, TIOCM_RTS | TIOCM_DTR); // setting termios may raise them again
    ::tcflush(fd, TCIOFLUSH);
}

void ClosePort()
{
    if (g_port.fd >= 0) {
        lines(TIOCMBIC, TIOCM_RTS | TIOCM_DTR);
        // Without the flush the final close may wait up to 30 s for queued output to drain.
        ::tcflush(g_port.fd, TCIOFLUSH);
        // The exclusive flag belongs to the tty, not to us: clear it only if we set it.
        if (g_port.weSetExclusive)
            ::ioctl(g_port.fd, TIOCNXCL);
        ::flock(g_port.fd, LOCK_UN);
        ::close(g_port.fd);
    }
    g_port = Connection{};
    PortOpen = false;
}

bool SendByte(std::uint8_t value)
{
    if (g_port.fd < 0)
        return false;
    const timespec deadline = deadlineAfterMs(kWriteStallMs);
    for (;;) {
        const ssize_t n = ::write(g_port.fd, &value, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // Only a full output queue gets here; wait for room, but not forever.
            const Wait w = waitFor(POLLOUT, deadline);
            if (w == Wait::Ready)
                continue;
            if (w == Wait::Gone)
                dropVanished();
            return false;
        }
        dropVanished(); // EIO and friends: unplugged
        return false;
    }
}

std::uint8_t ReceiveByte()
{
    if (g_port.fd < 0) {
        Status = 2;
        return g_port.lastRead;
    }
    const std::uint8_t previous = g_port.lastRead;
    const timespec deadline = deadlineAfterMs(kReplyTimeoutMs);
    for (;;) {
        const Wait w = waitFor(POLLIN, deadline);
        if (w == Wait::TimedOut) {
            Status = 2;
            return previous;
        }
        if (w == Wait::Ready) {
            std::uint8_t byte = 0;
            const ssize_t n = ::read(g_port.fd, &byte, 1);
            if (n == 1) {
                g_port.lastRead = byte;
                return byte;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
        }
        // read()==0, EIO or a hang-up: the device is gone. Counting that as a time-out
        // would spin, so it is a missing reply and the end of this connection.
        Status = 2;
        dropVanished();
        return previous;
    }
}

void DiscardInput()
{
    if (g_port.fd >= 0)
        ::tcflush(g_port.fd, TCIFLUSH);
}

void SetRtsLine(bool off)
{
    lines(off ? TIOCMBIC : TIOCMBIS, TIOCM_RTS);
}

void SetDtrLine(bool off)
{
    lines(off ? TIOCMBIC : TIOCMBIS, TIOCM_DTR);
}

int PortFd()
{
    return g_port.fd;
}

void SetLineIoctlForTesting(LineIoctlFn fn)
{
    g_lineIoctl = fn ? fn : &realLineIoctl;
}
