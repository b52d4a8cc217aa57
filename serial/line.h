// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// A serial line as an object: a local terminal, a port behind an RFC 2217 server, or a raw
// TCP port. Each kind lives in a file of its own and opens through the table of kinds in
// line.cpp, picked by the name's scheme. A line holds all of its state; several can be open
// at once, each used by one thread at a time. Nothing here shows anything or reads any
// configuration: failures are data, phrased by the window.

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace serial {

inline constexpr int kReplyTimeoutMs = 4000;
// A write that finds no room in the line's queue for this long counts as not sent.
inline constexpr int kWriteStallMs = 10000;
// A network line must be connected and, over RFC 2217, its settings confirmed within this.
inline constexpr int kConnectTimeoutMs = 3000;

// Any whole rate in this range is asked for as it is (BOTHER where the standard speeds
// lack it); a UART that divides a clock may round it, within kRateTolerancePercent.
inline constexpr int kMinRate = 50;
inline constexpr int kMaxRate = 4000000;
inline constexpr double kRateTolerancePercent = 2.0;

// Whether `got`, as a driver or a server reports it, is the rate `asked` for within
// kRateTolerancePercent. Reckoned in 64 bits: a server may answer any 32-bit value.
constexpr bool RateTaken(std::int64_t asked, std::int64_t got)
{
    const std::int64_t off = got > asked ? got - asked : asked - got;
    return asked <= 0
        || static_cast<double>(off) * 100.0 <= kRateTolerancePercent * static_cast<double>(asked);
}

enum class Parity { None, Even, Odd, Mark, Space };
enum class Flow { None, RtsCts, XonXoff };

// Data bits, parity and stop bits, written the usual short way: "8N1", "7E1", "8M2".
struct Framing
{
    int dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2
    bool operator==(const Framing &) const = default;
};

std::optional<Framing> ParseFraming(std::string_view text);
std::string FramingText(const Framing &framing);
// "none", "rts-cts", "xon-xoff" (as written on the command line and in ports.conf).
std::optional<Flow> ParseFlow(std::string_view text);
const char *FlowName(Flow flow); // as it is parsed
const char *FlowShown(Flow flow); // "RTS/CTS", "XON/XOFF", "no flow control"
const char *ParityName(Parity parity); // "none", "even", "odd", "mark", "space"

// How the line is set up. Every open starts from 8N1 without flow control.
struct LineSettings
{
    int bitsPerSecond = 1200;
    Framing framing;
    Flow flow = Flow::None;
};

// "250000 7E1 RTS/CTS": the rate, the framing and a flow control that is on.
std::string SettingsText(const LineSettings &settings);

// What the driver (or the server) really runs the line at, read back after setting it.
struct Applied
{
    int bitsPerSecond = 0; // 0: not known (a raw TCP line)
    Framing framing;
    Flow flow = Flow::None;
};

// The kernel's (or a server's) counts of line errors since the line was opened.
struct LineCounters
{
    std::uint64_t frame = 0, parity = 0, overrun = 0, brk = 0, bufferOverrun = 0;
};

// How a byte arrived: well, or marked by the driver (or the server) as damaged on the wire.
enum class Mark { Good, Error, Break };

// The bytes of a terminal set to mark errors (PARMRK, without ISTRIP): "\377\377" is 0xFF,
// "\377\0 X" is X with a parity or framing error, "\377\0\0" a BREAK (or a NUL with an
// error: the kernel's counters tell them apart). Fed one byte at a time; true when a byte is
// complete.
class MarkParser
{
public:
    bool feed(std::uint8_t in, std::uint8_t &value, Mark &mark);

private:
    int m_state = 0; // 0: plain, 1: after \377, 2: after \377 \0
};

// Why an open failed. The window phrases it; this layer only knows the facts.
enum class OpenFailure {
    None,
    NotMapped, // no device stands behind that port
    NoDevice, // ENOENT, ENXIO, ENODEV
    PermissionDenied, // EACCES / EPERM; `group` names the device's group
    Disconnected, // EIO
    NotASerialPort, // not a character device, or no terminal settings
    Multiplexer, // /dev/ptmx or a pty master: makes terminals, is not one
    Console, // a system console (/proc/consoles)
    OwnTerminal, // the terminal this program runs in
    LockFile, // a live UUCP lock file of another program (holder)
    Locked, // a flock of another program (holder, when seen)
    Exclusive, // TIOCEXCL set by another program (holder, when seen)
    InUse, // a real serial device another process has open (holder)
    SettingsRefused, // the line settings did not stick (`detail`: which one, on a network line)
    BadAddress, // a network line without a host or a port (rfc2217://host)
    NameNotFound, // a network line: the host name does not resolve
    ConnectionRefused, // a network line: nobody listens there, or the server hung up
    NoAnswer, // a network line: no connection or no answer within 3 s
    NotRfc2217, // a network line: the server does not offer Com Port Control
    Cancelled, // the open was given up before it ended (a window closing, Stop)
    Other, // errno says the rest
};

// A line setting, as one that a driver or a server may refuse.
enum class Setting { None, Rate, DataBits, Parity, StopBits, Flow };

struct OpenError
{
    OpenFailure kind = OpenFailure::None;
    std::string device; // the path that was opened
    int error = 0; // errno, where one applies
    pid_t holderPid = 0; // the other program, where one is seen
    std::string holderName; // its command name, if readable
    long groupId = -1; // the device's group, for PermissionDenied
    bool userInGroup = false; // PermissionDenied: the user is a member of that group...
    bool loginHasGroup = false; // ...and this login already has it
    // SettingsRefused: the setting the driver or the server did not take, what was asked, and
    // what the line runs at instead (that setting of `got`; a rate as a server reports it,
    // which may be beyond any line's, in `gotRate`). A server may answer what is no value of
    // the setting at all (`gotUnknown`), or with a code RFC 2217 does not have for it
    // (`gotCode`, else -1).
    Setting refused = Setting::None;
    LineSettings asked, got;
    std::int64_t gotRate = 0;
    bool gotUnknown = false;
    int gotCode = -1;
    // Exclusive with no holder seen: the process that made this pseudo-terminal (restarting
    // it frees the device), and whether this process may clear the flag (root).
    pid_t makerPid = 0;
    std::string makerName;
    bool mayClear = false;
    // LockFile: the lock file that names the holder, and whether only its word says so (the
    // holder's process could not be looked into).
    std::string lockFile;
    bool lockUnverified = false;
    // Also after a successful open: the lock directory held more files than were read, so a
    // holder under another name of the device may have been missed.
    bool lockScanIncomplete = false;
};

// The outcome of one system call on a line.
enum class Io { Done, Again, Gone };

class Line
{
public:
    virtual ~Line() = default; // gives everything back: lines, settings, locks, the descriptor
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    // The descriptor to wait on (readable: data or protocol talk; writable: room).
    virtual int fd() const = 0;
    // One data byte out with one write()/send(); Again when the queue is full.
    virtual Io write(std::uint8_t value) = 0;
    // One data byte in, if one is here: a terminal reads one with one read(); a network line
    // takes one it holds, or reads what arrived and keeps it. Again when there is none yet.
    // `mark` says whether the byte came damaged (a parity or framing error, a BREAK).
    virtual Io read(std::uint8_t &value, Mark &mark) = 0;
    // A data byte is held already (a network line reads ahead): no wait is needed for it.
    virtual bool pending() const { return false; }
    // RTS or DTR (TIOCM_RTS / TIOCM_DTR bits) asserted or dropped. False where the line has
    // no modem lines to switch (a pseudo-terminal, a raw TCP line): nothing happened.
    virtual bool setModemLines(int bits, bool asserted) = 0;
    // Drops what arrived while nobody waited: at most what was there when this began.
    virtual void purgeInput() = 0;
    // Drops what is still queued for the wire; returns how much, where the driver says.
    virtual std::uint32_t discardOutput() = 0;
    // Bytes still held for the wire (a terminal's driver queue, a socket's unacknowledged).
    virtual int queued() const = 0;
    // Whether the line still reaches its device (false after a hang-up or a rename).
    virtual bool alive() const = 0;
    // What the line really runs at.
    virtual Applied applied() const = 0;
    // Line errors counted so far, where the driver (or the server) counts them.
    virtual std::optional<LineCounters> counters() const { return std::nullopt; }
    // The input lines (TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RI bits) as the port reports
    // them; nothing where it cannot (a pty, a raw TCP line) or has not yet (a server that has
    // sent no modem state). Safe to call from another thread than the one using the line.
    virtual std::optional<int> modemInputs() const { return std::nullopt; }
    // BREAK on or off; false where the line cannot send one (a raw TCP line).
    virtual bool setBreak(bool on)
    {
        (void)on;
        return false;
    }
    // Takes in what the far end has to say without waiting and without taking data bytes
    // (a network line's modem state arrives in its stream); a terminal has nothing to do.
    virtual void pump() { }

    // Asks the driver to hand over received bytes at once (ASYNC_LOW_LATENCY: an FTDI
    // adapter's latency timer goes to 1 ms), until asked with `on` false or the line is
    // closed, when what was there before is put back. 0, or why not: ENOTTY/EINVAL where the
    // driver has no such setting, EPERM where it may not be changed.
    virtual int setLowLatency(bool on = true)
    {
        (void)on;
        return ENOTTY;
    }

    // A line whose device was lost can wait for it to come back as the same object, so that
    // whoever holds it keeps holding it. letGo() gives everything back at once, as the
    // destructor would (the lock file, exclusivity, the descriptor that would keep a returning
    // adapter from its old name); the line is then dead. takeOver() goes on with `fresh`, the
    // same device opened again. Both on the thread that uses the line; the others may still
    // ask for modemInputs(), applied(), counters() and alive() meanwhile. Lines that cannot do
    // it say false.
    virtual void letGo() { }
    virtual bool takeOver(std::unique_ptr<Line> fresh)
    {
        (void)fresh;
        return false;
    }

protected:
    Line() = default;
};

struct OpenResult
{
    std::unique_ptr<Line> line; // null when the open failed
    OpenError error; // kind None on success (lockScanIncomplete may still be set)
};

// Opens the line a device name stands for: "rfc2217://host:port", "tcp://host:port", or a
// local terminal's path; the line can let go of its device and take it over again. A local open
// takes no longer than its checks (a bounded scan of the lock directory); a network one up to
// kConnectTimeoutMs, and gives up at once when `cancelFd` (an eventfd or a pipe, or -1) becomes
// readable.
OpenResult OpenLine(const std::string &device, const LineSettings &settings, int cancelFd = -1);

// The kinds of line, and what the rest of the program may ask of each: one row each in the
// table in line.cpp, which also opens them. A new kind is a row there and a file of its own;
// the compiler then points at every switch that must say what the kind is to a user.
enum class LineKind {
    Terminal, // a local terminal: any name no other kind takes
    Rfc2217, // "rfc2217://host:port": a serial port behind a server, Telnet Com Port Control
    RawTcp, // "tcp://host:port": bytes only
};
struct LineKindInfo
{
    LineKind kind;
    const char *scheme; // what its names start with ("" for the terminal: any other name)
    bool network; // the open may wait on a network (a window opens it off its thread)
};
// The kind a device name stands for (a malformed network name is still that kind).
const LineKindInfo &KindOfLine(const std::string &device);

enum class Wait { Ready, TimedOut, Gone, Cancelled };

// Waits for `events` on the line until `deadline` (CLOCK_MONOTONIC), or until `cancelFd`
// becomes readable; EINTR only shortens the wait.
Wait WaitFor(const Line &line, short events, const timespec &deadline, int cancelFd);

enum class Sent { Sent, Stalled, Gone, Cancelled };
// Writes one byte; waits for room in a full queue up to `stallMs`. `handedOver` (if given)
// gets the CLOCK_MONOTONIC time just before the write that took the byte: a reply may come
// back before the write returns (over a loopback network the echo is queued while send()
// still runs), so that is when a reply's wait begins.
Sent SendOne(Line &line, std::uint8_t value, int stallMs, int cancelFd,
             timespec *handedOver = nullptr);

enum class Received { Byte, TimedOut, Gone, Cancelled };
// Waits until `deadline` for one data byte; one read() takes it (two for a byte the driver
// marked, or escaped).
Received ReceiveOne(Line &line, const timespec &deadline, int cancelFd, std::uint8_t &value,
                    Mark &mark);

// Waits while the line still holds bytes for the wire and keeps taking them: gives up when
// nothing has left for 2 s, or when `cancelFd` becomes readable.
void DrainOutput(Line &line, int cancelFd);

// CLOCK_MONOTONIC `ms` from now.
timespec DeadlineAfterMs(int ms);

// Seam for the two modem-line ioctls (TIOCMBIS / TIOCMBIC with TIOCM_RTS / TIOCM_DTR bits):
// tests install a recorder, since ptys have no modem lines. nullptr restores the real ioctl.
using LineIoctlFn = int (*)(int fd, unsigned long request, int bits);
void SetLineIoctlForTesting(LineIoctlFn fn);

// Seam for reading the input lines (TIOCMGET): ptys have none, so tests answer for them.
// Returns 0 with `bits` set, or -1. nullptr restores the real ioctl.
using ModemInputsFn = int (*)(int fd, int *bits);
void SetModemInputsForTesting(ModemInputsFn fn);

// Seam for the output queue (TIOCOUTQ, then tcflush(TCOFLUSH)): a pty never reports queued
// output, so tests install a queue of their own. Returns what was discarded.
using OutputDiscardFn = std::uint32_t (*)(int fd);
void SetOutputDiscardForTesting(OutputDiscardFn fn);
// The same for what the driver says it still holds (TIOCOUTQ), which a drain waits on.
using OutputQueuedFn = int (*)(int fd);
void SetOutputQueuedForTesting(OutputQueuedFn fn);

// Clears the exclusive flag (TIOCEXCL) that a program which ended abruptly left on the
// terminal `path`, as long as no process is seen holding it; touches nothing else (no lines,
// no settings). Only root gets past the flag to clear it. `error` holds errno for Failed.
enum class ClearResult { Cleared, NotExclusive, Held, NotPermitted, Failed };
ClearResult ClearExclusive(const std::string &path, int &error, pid_t &holder);

// For the kinds of line: a failure as data, with the device's group for a permission
// failure.
OpenResult Failure(OpenFailure kind, const std::string &device, int error = 0, pid_t holderPid = 0,
                   const std::string &holderName = {});

} // namespace serial
