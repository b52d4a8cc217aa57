// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/port.h"

#include "serial/lockfile.h"
#include "serial/net_line.h"
#include "serial/system.h"
#include "serial/telnet.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

std::uint8_t Status = kStatusOk;
bool PortOpen = false;

namespace {

struct LineRate
{
    int bitsPerSecond;
    speed_t speed;
};

constexpr LineRate kLineRates[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};
static_assert(std::size(kLineRates) == kRateCount);

enum class ReadResult { Byte, Again, Gone };

// What differs between kinds of line: a local terminal, a raw TCP port, an RFC 2217 port.
// The functions of this file's face (SendByte, ReceiveByte...) drive them through this table;
// waiting, time-outs and the bookkeeping are the same for all.
struct LineOps
{
    ssize_t (*write)(std::uint8_t value); // one data byte, one write()/send()
    ReadResult (*read)(std::uint8_t &value); // one data byte, if one is here
    bool (*pending)(); // a data byte has arrived already (a network line buffers)
    void (*lines)(unsigned long request, int bits); // TIOCMBIS / TIOCMBIC, RTS and DTR bits
    void (*purgeInput)();
    std::uint32_t (*discardOutput)();
    int (*queued)(); // bytes still held for the line
    bool (*alive)();
    void (*close)();
};

struct Connection
{
    const LineOps *ops = nullptr;
    int fd = -1;
    bool weSetExclusive = false;
    std::uint8_t lastRead = 0;
    std::string path;
    dev_t rdev = 0;
    bool haveSaved = false;
    termios saved{}; // the settings found at open, put back at close
    OwnLock lock;
    std::unique_ptr<telnet::Client> telnet; // RFC 2217 lines
    std::deque<std::uint8_t> raw; // what a raw TCP line brought and nobody has read yet

    void reset()
    {
        ops = nullptr;
        telnet.reset();
        raw.clear();
        fd = -1;
        weSetExclusive = false;
        lastRead = 0;
        path.clear();
        rdev = 0;
        haveSaved = false;
        saved = termios{};
        lock.release();
    }
};

Connection g_port;
OpenError g_error;
bool g_lockScanIncomplete = false; // of the open in progress
DeviceResolver g_resolver;
WaitHook g_waitHook;
int g_writeStallMs = kWriteStallMs;
long long g_lastServiceNs = 0;

int realLineIoctl(int fd, unsigned long request, int bits)
{
    return ::ioctl(fd, request, &bits);
}

int outputQueued(int fd)
{
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    return queued;
}

std::uint32_t realDiscardOutput(int fd)
{
    // Only what the driver says it holds: a pty reports nothing, and a flush would drop
    // bytes already on their way to the far end.
    const int queued = outputQueued(fd);
    if (queued > 0)
        ::tcflush(fd, TCOFLUSH);
    return static_cast<std::uint32_t>(queued);
}

LineIoctlFn g_lineIoctl = &realLineIoctl;
OutputDiscardFn g_discardOutput = &realDiscardOutput;

int openRetrying(const char *path)
{
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void lines(unsigned long request, int bits)
{
    if (g_port.fd >= 0 && g_port.ops)
        g_port.ops->lines(request, bits);
}

OpenFailure failureForErrno(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return OpenFailure::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenFailure::Locked;
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return OpenFailure::NoDevice;
    case EIO:
        return OpenFailure::Disconnected;
    case ENOTTY:
        return OpenFailure::NotASerialPort;
    default:
        return OpenFailure::Other;
    }
}

void fail(OpenFailure kind, const std::string &path, int err = 0, ProcessRef holder = {})
{
    g_error = OpenError{};
    g_error.kind = kind;
    g_error.device = path;
    g_error.error = err;
    g_error.holderPid = holder.pid;
    g_error.holderName = holder.name;
    g_error.lockScanIncomplete = g_lockScanIncomplete;
    if (kind == OpenFailure::PermissionDenied) {
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) == 0)
            g_error.groupId = static_cast<long>(st.st_gid);
    }
    Status = kStatusOpenFailed;
}

// The device is exclusive to someone. When nobody is seen holding it, a program that ended
// abruptly left the flag: say who made the pseudo-terminal and whether we may clear it.
void failExclusive(const std::string &path, dev_t rdev, int err)
{
    const auto holders = ProcessesHolding(rdev, true);
    fail(OpenFailure::Exclusive, path, err, holders.empty() ? ProcessRef{} : holders.front());
    if (holders.empty()) {
        const ProcessRef maker = PseudoTerminalMaker(rdev);
        g_error.makerPid = maker.pid;
        g_error.makerName = maker.name;
        g_error.mayClear = ::geteuid() == 0;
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
        ::cfsetispeed(&tio, kLineRates[rateIndex].speed);
        ::cfsetospeed(&tio, kLineRates[rateIndex].speed);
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

enum class Wait { Ready, TimedOut, Gone, GivenUp };

long long monotonicNs()
{
    const timespec ts = monotonicNow();
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

constexpr long long kServiceNs = kWaitServiceMs * 1000000LL;

// Lets the program serve its window if that is due. false: the wait is to be given up.
bool serviceIfDue()
{
    if (!g_waitHook)
        return true;
    const long long now = monotonicNs();
    if (now - g_lastServiceNs < kServiceNs)
        return true;
    g_lastServiceNs = now;
    return g_waitHook();
}

// Waits for `events` on the port until the deadline; EINTR only shortens the wait. With a
// wait hook the wait is cut into slices, so the hook runs on time.
Wait waitFor(short events, const timespec &deadline)
{
    pollfd pfd{g_port.fd, events, 0};
    for (;;) {
        const int fd = g_port.fd;
        if (!serviceIfDue())
            return Wait::GivenUp;
        if (g_port.fd != fd)
            return Wait::Gone; // the hook must not touch the connection; if it did, stop
        long long left = nsUntil(deadline);
        if (left <= 0)
            return Wait::TimedOut;
        if (g_waitHook)
            left = std::min(left, std::max(1LL, kServiceNs - (monotonicNs() - g_lastServiceNs)));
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

// exit() from anywhere (Qt ends the process that way when the X server goes) must still
// give the port back as we found it: lines, settings, exclusivity, lock file.
void closeAtExit()
{
    ClosePort();
}

bool isMultiplexer(dev_t rdev)
{
    // /dev/ptmx and /dev/pts/ptmx (5:2), and the master ends of ptys (majors 128..135).
    return rdev == makedev(5, 2) || (major(rdev) >= 128 && major(rdev) <= 135);
}

// --- A local terminal --------------------------------------------------------------------

ssize_t ttyWrite(std::uint8_t value)
{
    return ::write(g_port.fd, &value, 1);
}

ReadResult ttyRead(std::uint8_t &value)
{
    const ssize_t n = ::read(g_port.fd, &value, 1);
    if (n == 1)
        return ReadResult::Byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return ReadResult::Again;
    return ReadResult::Gone; // read()==0 or EIO: the device went away
}

bool ttyPending()
{
    return false;
}

// A port without modem lines (pty, some USB bridges) answers ENOTTY or EINVAL; that is not
// a fault of the connection, so the result is deliberately not examined.
void ttyLines(unsigned long request, int bits)
{
    g_lineIoctl(g_port.fd, request, bits);
}

void ttyPurgeInput()
{
    ::tcflush(g_port.fd, TCIFLUSH);
}

std::uint32_t ttyDiscardOutput()
{
    return g_discardOutput(g_port.fd);
}

// A terminal's driver queue, or what a socket has not yet had acknowledged: both answer
// TIOCOUTQ.
int lineQueued()
{
    return outputQueued(g_port.fd);
}

bool ttyAlive()
{
    pollfd pfd{g_port.fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return false;
    struct stat st
    {
    };
    return ::stat(g_port.path.c_str(), &st) == 0 && st.st_rdev == g_port.rdev;
}

void ttyClose()
{
    ttyLines(TIOCMBIC, TIOCM_RTS | TIOCM_DTR);
    // Queued output would make the final close wait up to 30 s for it to drain: it is
    // dropped. Bytes already on their way (a pty's, which reports no queue) are left be.
    if (outputQueued(g_port.fd) > 0)
        ::tcflush(g_port.fd, TCOFLUSH);
    ::tcflush(g_port.fd, TCIFLUSH);
    // Leave the port as we found it for whoever uses it next (a console, a getty).
    if (g_port.haveSaved)
        ::tcsetattr(g_port.fd, TCSANOW, &g_port.saved);
    // The exclusive flag belongs to the tty, not to us: clear it only if we set it.
    if (g_port.weSetExclusive)
        ::ioctl(g_port.fd, TIOCNXCL);
    ::flock(g_port.fd, LOCK_UN);
    ::close(g_port.fd);
}

const LineOps kTtyOps = {&ttyWrite,         &ttyRead,    &ttyPending, &ttyLines, &ttyPurgeInput,
                         &ttyDiscardOutput, &lineQueued, &ttyAlive,   &ttyClose};

// --- A line on another machine ------------------------------------------------------------

constexpr int kConnectTimeoutMs = 3000;
constexpr std::size_t kRawLimit = telnet::Client::kDataLimit;

std::deque<std::uint8_t> &netData()
{
    return g_port.telnet ? g_port.telnet->data() : g_port.raw;
}

// Protocol answers and commands: small, sent whole or not at all. A server that reads
// nothing more cannot hold the tool here; the next data byte meets the write bound.
void netSendControl(const std::string &bytes)
{
    if (!bytes.empty())
        (void)!::send(g_port.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t netWrite(std::uint8_t value)
{
    const std::string wire
        = g_port.telnet ? g_port.telnet->encode(value) : std::string(1, static_cast<char>(value));
    const ssize_t n = ::send(g_port.fd, wire.data(), wire.size(), MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(wire.size()))
        return 1;
    if (n > 0) {
        // Half of an escaped 0xFF went out: the rest must follow, or the stream is broken.
        pollfd pfd{g_port.fd, POLLOUT, 0};
        if (::poll(&pfd, 1, kWriteStallMs) == 1
            && ::send(g_port.fd, wire.data() + n, wire.size() - static_cast<std::size_t>(n),
                      MSG_NOSIGNAL)
                > 0)
            return 1;
        errno = EIO;
        return -1;
    }
    return n;
}

ReadResult netTake(std::uint8_t &value)
{
    std::deque<std::uint8_t> &q = netData();
    if (q.empty())
        return ReadResult::Again;
    value = q.front();
    q.pop_front();
    return ReadResult::Byte;
}

enum class Fill { Got, Nothing, Gone };

// One recv() of at most `limit` bytes: what it brings is parsed (Telnet) or queued (raw).
// Gone on end of stream.
Fill netFill(std::size_t limit = 512, std::size_t *got = nullptr)
{
    std::uint8_t buf[512];
    const ssize_t n = ::recv(g_port.fd, buf, std::min(limit, sizeof buf), MSG_DONTWAIT);
    if (n == 0)
        return Fill::Gone;
    if (n < 0)
        return errno == EINTR || errno == EAGAIN ? Fill::Nothing : Fill::Gone;
    if (got)
        *got = static_cast<std::size_t>(n);
    if (g_port.telnet) {
        std::string reply;
        g_port.telnet->feed(buf, static_cast<std::size_t>(n), reply);
        netSendControl(reply);
    } else {
        for (ssize_t i = 0; i < n; ++i) {
            if (g_port.raw.size() >= kRawLimit)
                g_port.raw.pop_front(); // overrun, as on a UART
            g_port.raw.push_back(buf[i]);
        }
    }
    return Fill::Got;
}

ReadResult netRead(std::uint8_t &value)
{
    if (netTake(value) == ReadResult::Byte)
        return ReadResult::Byte;
    if (netFill() == Fill::Gone)
        return ReadResult::Gone;
    return netTake(value);
}

bool netPending()
{
    return !netData().empty();
}

void netLines(unsigned long request, int bits)
{
    if (!g_port.telnet)
        return; // raw TCP carries bytes only
    const bool on = request == TIOCMBIS;
    if (bits & TIOCM_RTS)
        netSendControl(telnet::Client::command(
            telnet::SET_CONTROL, {on ? telnet::CONTROL_RTS_ON : telnet::CONTROL_RTS_OFF}));
    if (bits & TIOCM_DTR)
        netSendControl(telnet::Client::command(
            telnet::SET_CONTROL, {on ? telnet::CONTROL_DTR_ON : telnet::CONTROL_DTR_OFF}));
}

void netPurgeInput()
{
    // What the server sent already, then what the far port's buffer holds. Only what had
    // arrived when the purge began: a server that never stops sending must not hold us here.
    int queued = 0;
    if (::ioctl(g_port.fd, FIONREAD, &queued) != 0 || queued < 0)
        queued = 0;
    for (auto left = static_cast<std::size_t>(queued); left > 0;) {
        std::size_t got = 0;
        if (netFill(left, &got) != Fill::Got)
            break;
        left -= std::min(got, left);
    }
    netData().clear();
    if (g_port.telnet)
        netSendControl(telnet::Client::command(telnet::PURGE_DATA, {telnet::PURGE_RECEIVE}));
}

// What the server's machine has not acknowledged yet never counted as sent: those bytes are
// reported as dropped (they may still arrive, after the far port's purge). The server does
// not say what its own buffers held.
std::uint32_t netDiscardOutput()
{
    const int unacknowledged = outputQueued(g_port.fd);
    if (g_port.telnet)
        netSendControl(telnet::Client::command(telnet::PURGE_DATA, {telnet::PURGE_TRANSMIT}));
    return static_cast<std::uint32_t>(unacknowledged);
}

bool netAlive()
{
    pollfd pfd{g_port.fd, POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) >= 0 && !(pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

void netClose()
{
    netLines(TIOCMBIC, TIOCM_RTS | TIOCM_DTR); // both lines dropped before closing
    ::close(g_port.fd);
}

const LineOps kNetOps = {&netWrite,         &netRead,    &netPending, &netLines, &netPurgeInput,
                         &netDiscardOutput, &lineQueued, &netAlive,   &netClose};

// Sends all of `bytes` before the deadline; false when the server takes too little.
bool netSendAll(const std::string &bytes, const timespec &deadline)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(g_port.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (waitFor(POLLOUT, deadline) != Wait::Ready)
            return false;
    }
    return true;
}

// The far port takes the line settings only when the server says so: its answer to each
// command reports the value now in force.
void openNetwork(const std::string &path, int rateIndex)
{
    const std::optional<net::Target> target = net::ParseTarget(path);
    if (!target)
        return fail(OpenFailure::BadAddress, path, EINVAL);
    net::ConnectFailure why = net::ConnectFailure::None;
    int err = 0;
    const int fd = net::Connect(*target, kConnectTimeoutMs, why, err);
    if (fd < 0) {
        switch (why) {
        case net::ConnectFailure::NameNotFound:
            return fail(OpenFailure::NameNotFound, path);
        case net::ConnectFailure::Refused:
            return fail(OpenFailure::ConnectionRefused, path, err);
        case net::ConnectFailure::NoAnswer:
            return fail(OpenFailure::NoAnswer, path, err);
        default:
            return fail(OpenFailure::Other, path, err);
        }
    }
    g_port.ops = &kNetOps;
    g_port.fd = fd;
    g_port.path = path;
    g_port.lastRead = 0;
    if (!target->rfc2217)
        return;

    g_port.telnet = std::make_unique<telnet::Client>();
    telnet::Client &t = *g_port.telnet;
    const std::uint32_t bps = static_cast<std::uint32_t>(RateForIndex(rateIndex));
    struct Setting
    {
        std::uint8_t code;
        std::vector<std::uint8_t> value;
        const char *what;
    };
    const Setting settings[] = {
        {telnet::SET_BAUDRATE, telnet::Client::baudValue(bps), "line rate"},
        {telnet::SET_DATASIZE, {8}, "data size"},
        {telnet::SET_PARITY, {telnet::PARITY_NONE}, "parity"},
        {telnet::SET_STOPSIZE, {telnet::STOPSIZE_1}, "stop size"},
    };
    std::string out = t.greeting();
    for (const Setting &st : settings)
        out += telnet::Client::command(st.code, st.value);
    // No flow control, both lines off, both buffers of the far port empty: as a local open.
    out += telnet::Client::command(telnet::SET_CONTROL, {telnet::CONTROL_NO_FLOW});
    out += telnet::Client::command(telnet::SET_CONTROL, {telnet::CONTROL_DTR_OFF});
    out += telnet::Client::command(telnet::SET_CONTROL, {telnet::CONTROL_RTS_OFF});
    out += telnet::Client::command(telnet::PURGE_DATA,
                                   {telnet::PURGE_RECEIVE | telnet::PURGE_TRANSMIT});
    const timespec deadline = deadlineAfterMs(kConnectTimeoutMs);
    const auto refuse = [&](OpenFailure kind, const std::string &detail = {}) {
        ::close(g_port.fd);
        g_port.reset();
        fail(kind, path);
        g_error.detail = detail;
    };
    if (!netSendAll(out, deadline))
        return refuse(OpenFailure::NoAnswer);
    const auto answered = [&] {
        for (const Setting &st : settings) {
            if (!t.answer(st.code))
                return false;
        }
        return t.comPortAgreed();
    };
    while (!answered() && !t.comPortRefused()) {
        const Wait w = waitFor(POLLIN, deadline);
        if (w == Wait::TimedOut)
            return refuse(OpenFailure::NoAnswer);
        if (w != Wait::Ready || netFill() == Fill::Gone)
            return refuse(OpenFailure::ConnectionRefused);
    }
    if (t.comPortRefused())
        return refuse(OpenFailure::NotRfc2217);
    for (const Setting &st : settings) {
        if (*t.answer(st.code) != st.value)
            return refuse(OpenFailure::SettingsRefused, st.what);
    }
    netData().clear(); // whatever came before the port was ours
}

} // namespace

int RateForIndex(int rateIndex)
{
    return rateIndex >= 0 && rateIndex < kRateCount ? kLineRates[rateIndex].bitsPerSecond : 0;
}

void SetDeviceResolver(DeviceResolver resolver)
{
    g_resolver = std::move(resolver);
}

std::string DevicePath(int portIndex)
{
    if (portIndex < 0 || portIndex >= kPortCount || !g_resolver)
        return {};
    return g_resolver(portIndex);
}

const OpenError &LastOpenError()
{
    return g_error;
}

void OpenPort(int portIndex, int rateIndex)
{
    OpenDevice(DevicePath(portIndex), rateIndex);
}

void OpenDevice(const std::string &path, int rateIndex)
{
    g_error = OpenError{};
    g_error.device = path;
    g_lockScanIncomplete = false;
    if (g_port.fd >= 0)
        ClosePort(); // never leak a descriptor, even if a caller forgot to close first
    if (path.empty())
        return fail(OpenFailure::NotMapped, path);
    if (net::IsNetworkName(path))
        return openNetwork(path, rateIndex);

    // Everything that can refuse the device without touching it comes first: opening a real
    // serial port raises its lines, which a console or another program's line must not see.
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return fail(failureForErrno(errno), path, errno);
    if (!S_ISCHR(st.st_mode))
        return fail(OpenFailure::NotASerialPort, path);
    if (isMultiplexer(st.st_rdev))
        return fail(OpenFailure::Multiplexer, path);
    if (st.st_rdev == makedev(5, 1) || IsSystemConsole(st.st_rdev))
        return fail(OpenFailure::Console, path);
    const SystemPaths &sys = CurrentSystemPaths();
    const LockHolder lock = FindLockHolder(path, st.st_rdev, sys.lockDir);
    if (lock.pid > 0) {
        fail(OpenFailure::LockFile, path, 0, {lock.pid, ProcessName(lock.pid)});
        g_error.lockFile = lock.file;
        g_error.lockUnverified = lock.unverified;
        g_error.lockScanIncomplete = lock.incomplete;
        return;
    }
    g_lockScanIncomplete = lock.incomplete; // said after a success or any later failure
    // A flock shows in /proc/locks to every user: seen there, the device is refused before
    // the open that would raise its lines.
    if (const ProcessRef f = FlockHolder(st.st_dev, st.st_ino); f.pid > 0 && f.pid != ::getpid())
        return fail(OpenFailure::Locked, path, EWOULDBLOCK, f);
    // A getty or a terminal program takes no lock at all; on a real serial device nobody
    // else should have it open. A pty's far end always does, legitimately.
    if (KindOfDevice(st.st_rdev) == DeviceKind::Terminal) {
        if (const auto holders = ProcessesHolding(st.st_rdev, false); !holders.empty())
            return fail(OpenFailure::InUse, path, 0, holders.front());
    }

    const int fd = openRetrying(path.c_str());
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY) // TIOCEXCL of another program
            return failExclusive(path, st.st_rdev, err);
        return fail(failureForErrno(err), path, err);
    }
    auto refuse = [&](OpenFailure kind, int err = 0, ProcessRef holder = {}) {
        ::close(fd);
        fail(kind, path, err, holder);
    };
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0 || opened.st_rdev != st.st_rdev)
        return refuse(OpenFailure::NoDevice, ESTALE); // the name changed under us
    // Our own terminal (also reached as /dev/tty or /dev/stdin): setting it raw would leave
    // the user's shell unusable.
    if (const pid_t sid = ::tcgetsid(fd); sid >= 0 && sid == ::getsid(0))
        return refuse(OpenFailure::OwnTerminal);
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0)
        return refuse(failureForErrno(errno), errno);

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        return refuse(err == EWOULDBLOCK ? OpenFailure::Locked : failureForErrno(err), err,
                      FlockHolder(opened.st_dev, opened.st_ino));
    }
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
        ::close(fd);
        return failExclusive(path, st.st_rdev, 0);
    }
    const bool weSetExclusive = ::ioctl(fd, TIOCEXCL) == 0;
    // Lockers that honour only lock files (root's minicom) must see the port taken too.
    if (const pid_t other = g_port.lock.acquire(path, st.st_rdev, sys.lockDir); other > 0) {
        if (weSetExclusive)
            ::ioctl(fd, TIOCNXCL);
        return refuse(OpenFailure::LockFile, 0, {other, ProcessName(other)});
    }

    g_port.ops = &kTtyOps;
    g_port.fd = fd;
    g_port.weSetExclusive = weSetExclusive;
    g_port.lastRead = 0;
    g_port.path = path;
    g_port.rdev = st.st_rdev;
    g_port.saved = saved;
    g_port.haveSaved = true;
    // The kernel raises both lines inside open(); drop them at once to keep the glitch short.
    lines(TIOCMBIC, TIOCM_RTS | TIOCM_DTR);

    if (const int err = configure(fd, rateIndex); err != 0) {
        ClosePort();
        const OpenFailure kind
            = err == EINVAL ? OpenFailure::SettingsRefused : failureForErrno(err);
        return fail(kind, path, err);
    }
    lines(TIOCMBIC, TIOCM_RTS | TIOCM_DTR); // setting termios may raise them again
    ::tcflush(fd, TCIOFLUSH);
    g_error.lockScanIncomplete = g_lockScanIncomplete;

    static const bool atExit = std::atexit(&closeAtExit) == 0;
    (void)atExit;
}

ClearResult ClearExclusive(const std::string &path, int &error, pid_t &holder)
{
    error = 0;
    holder = 0;
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) {
        error = errno;
        return ClearResult::Failed;
    }
    if (!S_ISCHR(st.st_mode) || isMultiplexer(st.st_rdev)) {
        error = ENOTTY;
        return ClearResult::Failed;
    }
    if (const auto holders = ProcessesHolding(st.st_rdev, true); !holders.empty()) {
        holder = holders.front().pid;
        return ClearResult::Held;
    }
    // A real port that nobody holds keeps no flag (it goes with the last close), and opening
    // one would raise its lines: only a pseudo-terminal, kept alive by its maker, is opened.
    if (KindOfDevice(st.st_rdev) != DeviceKind::PseudoTerminal)
        return ClearResult::NotExclusive;
    const int fd = openRetrying(path.c_str());
    if (fd < 0) {
        error = errno;
        return error == EBUSY ? ClearResult::NotPermitted : ClearResult::Failed;
    }
    int exclusive = 0;
    ClearResult result = ClearResult::NotExclusive;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
        error = errno;
        result = ClearResult::Failed;
    } else if (exclusive != 0) {
        result = ::ioctl(fd, TIOCNXCL) == 0 ? ClearResult::Cleared : ClearResult::Failed;
        if (result == ClearResult::Failed)
            error = errno;
    }
    ::close(fd);
    return result;
}

void ClosePort()
{
    if (g_port.fd >= 0 && g_port.ops)
        g_port.ops->close();
    g_port.reset();
    PortOpen = false;
}

bool SendByte(std::uint8_t value)
{
    if (g_port.fd < 0)
        return false;
    const timespec deadline = deadlineAfterMs(g_writeStallMs);
    for (;;) {
        const ssize_t n = g_port.ops->write(value);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // Only a full output queue gets here; wait for room, but not forever.
            const Wait w = waitFor(POLLOUT, deadline);
            if (w == Wait::Ready)
                continue;
            if (w == Wait::Gone && g_port.fd >= 0)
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
        Status = kStatusNoReply;
        return g_port.lastRead;
    }
    const std::uint8_t previous = g_port.lastRead;
    const timespec deadline = deadlineAfterMs(kReplyTimeoutMs);
    for (;;) {
        // A network line may hold a data byte already; a terminal is asked after the wait.
        const Wait w = g_port.ops->pending() ? Wait::Ready : waitFor(POLLIN, deadline);
        if (w == Wait::TimedOut || w == Wait::GivenUp) {
            Status = kStatusNoReply;
            return previous;
        }
        if (w == Wait::Ready) {
            std::uint8_t byte = 0;
            const ReadResult r = g_port.ops->read(byte);
            if (r == ReadResult::Byte) {
                g_port.lastRead = byte;
                return byte;
            }
            if (r == ReadResult::Again)
                continue; // Telnet talk without data, or a spurious wake-up
        }
        // read()==0, EIO or a hang-up: the device is gone. Counting that as a time-out
        // would spin, so it is a missing reply and the end of this connection.
        Status = kStatusNoReply;
        if (g_port.fd >= 0)
            dropVanished();
        return previous;
    }
}

void DiscardInput()
{
    if (g_port.fd >= 0)
        g_port.ops->purgeInput();
}

void DrainOutput(const std::function<bool()> &keepWaiting)
{
    if (g_port.fd < 0)
        return;
    int last = g_port.ops->queued();
    long long progressNs = monotonicNs();
    while (last > 0 && (!keepWaiting || keepWaiting())) {
        const timespec tick{0, 10000000L};
        ::nanosleep(&tick, nullptr);
        const int now = g_port.ops->queued();
        if (now < last)
            progressNs = monotonicNs();
        else if (monotonicNs() - progressNs > 2000000000LL)
            return; // the line takes nothing more
        last = now;
    }
}

std::uint32_t DiscardOutput()
{
    return g_port.fd >= 0 ? g_port.ops->discardOutput() : 0;
}

bool PortAlive()
{
    return g_port.fd >= 0 && g_port.ops->alive();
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

void SetWriteStallMsForTesting(int ms)
{
    g_writeStallMs = ms > 0 ? ms : kWriteStallMs;
}

void SetWaitHook(WaitHook hook)
{
    g_waitHook = std::move(hook);
}

void SetLineIoctlForTesting(LineIoctlFn fn)
{
    g_lineIoctl = fn ? fn : &realLineIoctl;
}

void SetOutputDiscardForTesting(OutputDiscardFn fn)
{
    g_discardOutput = fn ? fn : &realDiscardOutput;
}
