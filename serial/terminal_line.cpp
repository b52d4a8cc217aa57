// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// A local terminal: a UART, a USB adapter, a pseudo-terminal. Taken exclusively, raw, both
// lines off; given back as found.

#include "serial/kinds.h"
#include "serial/lockfile.h"
#include "serial/system.h"
#include "serial/termios2.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <linux/serial.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

namespace {

int realLineIoctl(int fd, unsigned long request, int bits)
{
    return ::ioctl(fd, request, &bits);
}

int realOutputQueued(int fd)
{
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    return queued;
}

std::atomic<OutputQueuedFn> g_outputQueued{&realOutputQueued};

int outputQueued(int fd)
{
    return g_outputQueued.load()(fd);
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

int realModemInputs(int fd, int *bits)
{
    return ::ioctl(fd, TIOCMGET, bits);
}

LineIoctlFn g_lineIoctl = &realLineIoctl;
std::atomic<ModemInputsFn> g_modemInputs{&realModemInputs};
OutputDiscardFn g_discardOutput = &realDiscardOutput;

int openRetrying(const char *path)
{
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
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

bool isMultiplexer(dev_t rdev)
{
    // /dev/ptmx and /dev/pts/ptmx (5:2), and the master ends of ptys (majors 128..135).
    return rdev == makedev(5, 2) || (major(rdev) >= 128 && major(rdev) <= 135);
}

// The device is exclusive to someone. When nobody is seen holding it, a program that ended
// abruptly left the flag: say who made the pseudo-terminal and whether we may clear it.
OpenResult exclusiveFailure(const std::string &path, dev_t rdev, int err)
{
    const auto holders = ProcessesHolding(rdev);
    if (!holders.empty())
        return Failure(OpenFailure::Exclusive, path, err, holders.front().pid,
                       holders.front().name);
    OpenResult r = Failure(OpenFailure::Exclusive, path, err);
    const ProcessRef maker = PseudoTerminalMaker(rdev);
    r.error.makerPid = maker.pid;
    r.error.makerName = maker.name;
    r.error.mayClear = ::geteuid() == 0;
    return r;
}

// What the driver did not take, in the open's terms; nothing when all of it stuck. A rate
// within kRateTolerancePercent is taken: a UART divides a clock and rounds.
OpenResult refusedSetting(const std::string &path, const LineSettings &asked, const Applied &got)
{
    const auto refuse = [&](Setting setting) {
        OpenResult r = Failure(OpenFailure::SettingsRefused, path, EINVAL);
        r.error.refused = setting;
        r.error.asked = asked;
        r.error.got = LineSettings{got.bitsPerSecond, got.framing, got.flow};
        r.error.gotRate = got.bitsPerSecond;
        return r;
    };
    if (got.framing.dataBits != asked.framing.dataBits)
        return refuse(Setting::DataBits);
    if (got.framing.parity != asked.framing.parity)
        return refuse(Setting::Parity);
    if (got.framing.stopBits != asked.framing.stopBits)
        return refuse(Setting::StopBits);
    if (got.flow != asked.flow)
        return refuse(Setting::Flow);
    if (!RateTaken(asked.bitsPerSecond, got.bitsPerSecond))
        return refuse(Setting::Rate);
    return {};
}

class TerminalLine final : public Line
{
public:
    TerminalLine(int fd, std::string path, dev_t rdev, const tty::Saved &saved, bool weSetExclusive)
        : m_fd(fd)
        , m_path(std::move(path))
        , m_rdev(rdev)
        , m_saved(saved)
        , m_weSetExclusive(weSetExclusive)
    { }

    // Sets the line up and reads back what the driver took. 0 or errno.
    int configure(const LineSettings &settings)
    {
        // Bytes damaged on the wire are marked at every framing: a framing error (a rate
        // mismatch) and a BREAK happen at 8N1 too, and would otherwise arrive as plain
        // bytes (a BREAK as 0x00) counted as good replies.
        return tty::Configure(m_fd, settings, true, m_applied);
    }

    int setLowLatency(bool on) override
    {
        serial_struct ss{};
        if (::ioctl(m_fd, TIOCGSERIAL, &ss) != 0)
            return errno;
        if (!on) {
            // Only what we changed goes back: a flag that was on before us stays on.
            if (!m_serialFlags || (static_cast<unsigned>(*m_serialFlags) & ASYNC_LOW_LATENCY))
                return 0;
            ss.flags = static_cast<int>(static_cast<unsigned>(ss.flags) & ~ASYNC_LOW_LATENCY);
            return ::ioctl(m_fd, TIOCSSERIAL, &ss) == 0 ? 0 : errno;
        }
        if (!m_serialFlags)
            m_serialFlags = ss.flags;
        ss.flags = static_cast<int>(static_cast<unsigned>(ss.flags) | ASYNC_LOW_LATENCY);
        return ::ioctl(m_fd, TIOCSSERIAL, &ss) == 0 ? 0 : errno;
    }

    ~TerminalLine() override
    {
        // Low latency was ours to ask for: the driver's setting goes back as it was.
        setLowLatency(false);
        setModemLines(TIOCM_RTS | TIOCM_DTR, false);
        // Queued output would make the final close wait up to 30 s for it to drain: it is
        // dropped. Bytes already on their way (a pty's, which reports no queue) are left be.
        if (outputQueued(m_fd) > 0)
            ::tcflush(m_fd, TCOFLUSH);
        ::tcflush(m_fd, TCIFLUSH);
        // Leave the port as we found it for whoever uses it next (a console, a getty).
        tty::Restore(m_fd, m_saved);
        // The exclusive flag belongs to the tty, not to us: clear it only if we set it.
        if (m_weSetExclusive)
            ::ioctl(m_fd, TIOCNXCL);
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }

    // Lockers that honour only lock files (root's minicom) must see the port taken too.
    // Returns the PID of a holder found while writing ours.
    pid_t takeLockFiles(const std::string &lockDir)
    {
        return m_lock.acquire(m_path, m_rdev, lockDir);
    }

    int fd() const override { return m_fd; }

    Io write(std::uint8_t value) override
    {
        for (;;) {
            if (::write(m_fd, &value, 1) == 1)
                return Io::Done;
            if (errno == EINTR)
                continue;
            return errno == EAGAIN ? Io::Again : Io::Gone; // EIO and friends: unplugged
        }
    }

    Io read(std::uint8_t &value, Mark &mark) override
    {
        // One read() per byte; a byte the driver marked (or a doubled 0xFF) takes the reads
        // of its sequence, which the driver queued whole.
        for (;;) {
            std::uint8_t in = 0;
            const ssize_t n = ::read(m_fd, &in, 1);
            if (n != 1) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    return Io::Again;
                return Io::Gone; // read()==0 or EIO: the device went away
            }
            if (m_marks.feed(in, value, mark))
                return Io::Done;
        }
    }

    Applied applied() const override { return m_applied; }
    std::optional<LineCounters> counters() const override { return tty::Counters(m_fd); }

    // A port without modem lines (pty, some USB bridges) answers ENOTTY or EINVAL; that is
    // not a fault of the connection, only the word that nothing was switched.
    bool setModemLines(int bits, bool asserted) override
    {
        return g_lineIoctl(m_fd, asserted ? TIOCMBIS : TIOCMBIC, bits) == 0;
    }

    std::optional<int> modemInputs() const override
    {
        int bits = 0;
        if (g_modemInputs.load()(m_fd, &bits) != 0)
            return std::nullopt;
        return bits & (TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI);
    }

    // A pty takes TIOCSBRK and sends nothing; a real UART holds the line low.
    bool setBreak(bool on) override
    {
        // A terminal without modem control (a pseudo-terminal) takes TIOCSBRK without a word
        // and sends nothing: only a port that reports its lines has a line to hold.
        int bits = 0;
        if (on && g_modemInputs.load()(m_fd, &bits) != 0)
            return false;
        return g_lineIoctl(m_fd, on ? TIOCSBRK : TIOCCBRK, 0) == 0;
    }

    void purgeInput() override { ::tcflush(m_fd, TCIFLUSH); }

    std::uint32_t discardOutput() override { return g_discardOutput(m_fd); }

    int queued() const override { return outputQueued(m_fd); }

    bool alive() const override
    {
        pollfd pfd{m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
        struct stat st
        {
        };
        return ::stat(m_path.c_str(), &st) == 0 && st.st_rdev == m_rdev;
    }

private:
    int m_fd;
    std::string m_path;
    dev_t m_rdev;
    tty::Saved m_saved; // the settings found at open, put back at close
    bool m_weSetExclusive;
    std::optional<int> m_serialFlags; // the driver's flags before low latency was asked for
    MarkParser m_marks;
    Applied m_applied;
    OwnLock m_lock;
};

} // namespace

namespace kinds {

OpenResult OpenTerminal(const std::string &path, const LineSettings &settings, int cancelFd)
{
    (void)cancelFd; // a local open waits on nothing
    // Everything that can refuse the device without touching it comes first: opening a real
    // serial port raises its lines, which a console or another program's line must not see.
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return Failure(failureForErrno(errno), path, errno);
    if (!S_ISCHR(st.st_mode))
        return Failure(OpenFailure::NotASerialPort, path);
    if (isMultiplexer(st.st_rdev))
        return Failure(OpenFailure::Multiplexer, path);
    if (st.st_rdev == makedev(5, 1) || IsSystemConsole(st.st_rdev))
        return Failure(OpenFailure::Console, path);
    const SystemPaths &sys = CurrentSystemPaths();
    const LockHolder lock = FindLockHolder(path, st.st_rdev, sys.lockDir);
    // Said after a success or any later failure: not every lock file was read.
    const auto noted = [&lock](OpenResult r) {
        r.error.lockScanIncomplete = lock.incomplete;
        return r;
    };
    if (lock.pid > 0) {
        OpenResult r = Failure(OpenFailure::LockFile, path, 0, lock.pid, ProcessName(lock.pid));
        r.error.lockFile = lock.file;
        r.error.lockUnverified = lock.unverified;
        return noted(std::move(r));
    }
    // A flock shows in /proc/locks to every user: seen there, the device is refused before
    // the open that would raise its lines. A pty has no lines to raise: the flock probe after
    // its open says the same, and reading /proc/locks can wait for an RCU grace period (about
    // 10 ms here), a good part of the window's start-up.
    const DeviceKind kind = KindOfDevice(st.st_rdev);
    if (const ProcessRef f
        = kind != DeviceKind::PseudoTerminal ? FlockHolder(st.st_dev, st.st_ino) : ProcessRef{};
        f.pid > 0 && f.pid != ::getpid())
        return noted(Failure(OpenFailure::Locked, path, EWOULDBLOCK, f.pid, f.name));
    // A getty or a terminal program takes no lock at all; on a real serial device nobody
    // else should have it open. A pty's far end always does, legitimately.
    if (kind == DeviceKind::Terminal) {
        if (const auto holders = ProcessesHolding(st.st_rdev); !holders.empty())
            return noted(
                Failure(OpenFailure::InUse, path, 0, holders.front().pid, holders.front().name));
    }

    const int fd = openRetrying(path.c_str());
    if (fd < 0) {
        const int err = errno;
        if (err == EBUSY) // TIOCEXCL of another program
            return noted(exclusiveFailure(path, st.st_rdev, err));
        return noted(Failure(failureForErrno(err), path, err));
    }
    const auto refuse = [&](OpenResult r) {
        ::close(fd);
        return noted(std::move(r));
    };
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0 || opened.st_rdev != st.st_rdev)
        return refuse(Failure(OpenFailure::NoDevice, path, ESTALE)); // the name changed
    // Our own terminal (also reached as /dev/tty or /dev/stdin): setting it raw would leave
    // the user's shell unusable.
    if (const pid_t sid = ::tcgetsid(fd); sid >= 0 && sid == ::getsid(0))
        return refuse(Failure(OpenFailure::OwnTerminal, path));
    tty::Saved saved;
    if (!tty::Save(fd, saved))
        return refuse(Failure(failureForErrno(errno), path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        const ProcessRef holder = FlockHolder(opened.st_dev, opened.st_ino);
        return refuse(Failure(err == EWOULDBLOCK ? OpenFailure::Locked : failureForErrno(err), path,
                              err, holder.pid, holder.name));
    }
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        return refuse(exclusiveFailure(path, st.st_rdev, 0));
    const bool weSetExclusive = ::ioctl(fd, TIOCEXCL) == 0;

    // From here on the line object gives back what it took, however the open ends.
    auto line = std::make_unique<TerminalLine>(fd, path, st.st_rdev, saved, weSetExclusive);
    if (const pid_t other = line->takeLockFiles(sys.lockDir); other > 0) {
        line.reset();
        return noted(Failure(OpenFailure::LockFile, path, 0, other, ProcessName(other)));
    }
    // The kernel raises both lines inside open(); drop them at once to keep the glitch short.
    line->setModemLines(TIOCM_RTS | TIOCM_DTR, false);
    if (const int err = line->configure(settings); err != 0) {
        line.reset();
        return noted(Failure(err == EINVAL ? OpenFailure::SettingsRefused : failureForErrno(err),
                             path, err));
    }
    if (OpenResult refused = refusedSetting(path, settings, line->applied());
        refused.error.kind != OpenFailure::None) {
        line.reset();
        return noted(std::move(refused));
    }
    line->setModemLines(TIOCM_RTS | TIOCM_DTR, false); // setting termios may raise them again
    ::tcflush(fd, TCIOFLUSH);
    OpenResult r;
    r.line = std::move(line);
    r.error.device = path;
    return noted(std::move(r));
}

} // namespace kinds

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
    if (const auto holders = ProcessesHolding(st.st_rdev); !holders.empty()) {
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

void SetLineIoctlForTesting(LineIoctlFn fn)
{
    g_lineIoctl = fn ? fn : &realLineIoctl;
}

void SetModemInputsForTesting(ModemInputsFn fn)
{
    g_modemInputs = fn ? fn : &realModemInputs;
}

void SetOutputQueuedForTesting(OutputQueuedFn fn)
{
    g_outputQueued = fn ? fn : &realOutputQueued;
}

void SetOutputDiscardForTesting(OutputDiscardFn fn)
{
    g_discardOutput = fn ? fn : &realDiscardOutput;
}

} // namespace serial
