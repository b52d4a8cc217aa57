// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// A serial line as an object: a local terminal, a port behind an RFC 2217 server, or a raw
// TCP port. Each kind lives in a file of its own and opens through the table of kinds in
// line.cpp, picked by the name's scheme. A line holds all of its state; several can be open
// at once, each used by one thread at a time. Nothing here shows anything or reads any
// configuration: failures are data, phrased by the window.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace serial {

inline constexpr int kReplyTimeoutMs = 4000;
// A write that finds no room in the line's queue for this long counts as not sent.
inline constexpr int kWriteStallMs = 10000;
// A network line must be connected and, over RFC 2217, its settings confirmed within this.
inline constexpr int kConnectTimeoutMs = 3000;

// How the line is set up. Every open starts from 8N1 without flow control.
struct LineSettings
{
    int bitsPerSecond = 1200;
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

struct OpenError
{
    OpenFailure kind = OpenFailure::None;
    std::string device; // the path that was opened
    int error = 0; // errno, where one applies
    pid_t holderPid = 0; // the other program, where one is seen
    std::string holderName; // its command name, if readable
    long groupId = -1; // the device's group, for PermissionDenied
    std::string detail; // which setting a server refused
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
    virtual Io read(std::uint8_t &value) = 0;
    // A data byte is held already (a network line reads ahead): no wait is needed for it.
    virtual bool pending() const { return false; }
    // RTS or DTR (TIOCM_RTS / TIOCM_DTR bits) asserted or dropped; a line without modem
    // lines ignores it.
    virtual void setModemLines(int bits, bool asserted) = 0;
    // Drops what arrived while nobody waited: at most what was there when this began.
    virtual void purgeInput() = 0;
    // Drops what is still queued for the wire; returns how much, where the driver says.
    virtual std::uint32_t discardOutput() = 0;
    // Bytes still held for the wire (a terminal's driver queue, a socket's unacknowledged).
    virtual int queued() const = 0;
    // Whether the line still reaches its device (false after a hang-up or a rename).
    virtual bool alive() const = 0;

protected:
    Line() = default;
};

struct OpenResult
{
    std::unique_ptr<Line> line; // null when the open failed
    OpenError error; // kind None on success (lockScanIncomplete may still be set)
};

// Opens the line a device name stands for: "rfc2217://host:port", "tcp://host:port", or a
// local terminal's path. A local open takes no longer than its checks (a bounded scan of the
// lock directory); a network one up to kConnectTimeoutMs, and gives up at once when
// `cancelFd` (an eventfd or a pipe, or -1) becomes readable.
OpenResult OpenLine(const std::string &device, const LineSettings &settings, int cancelFd = -1);

// Whether opening the name may wait on a network (a window then opens it off its thread).
bool OpensOverNetwork(const std::string &device);

enum class Wait { Ready, TimedOut, Gone, Cancelled };

// Waits for `events` on the line until `deadline` (CLOCK_MONOTONIC), or until `cancelFd`
// becomes readable; EINTR only shortens the wait.
Wait WaitFor(const Line &line, short events, const timespec &deadline, int cancelFd);

enum class Sent { Sent, Stalled, Gone, Cancelled };
// Writes one byte; waits for room in a full queue up to `stallMs`.
Sent SendOne(Line &line, std::uint8_t value, int stallMs, int cancelFd);

enum class Received { Byte, TimedOut, Gone, Cancelled };
// Waits until `deadline` for one data byte; one read() takes it.
Received ReceiveOne(Line &line, const timespec &deadline, int cancelFd, std::uint8_t &value);

// Waits while the line still holds bytes for the wire and keeps taking them: gives up when
// nothing has left for 2 s, or when `cancelFd` becomes readable.
void DrainOutput(Line &line, int cancelFd);

// CLOCK_MONOTONIC `ms` from now.
timespec DeadlineAfterMs(int ms);

// Seam for the two modem-line ioctls (TIOCMBIS / TIOCMBIC with TIOCM_RTS / TIOCM_DTR bits):
// tests install a recorder, since ptys have no modem lines. nullptr restores the real ioctl.
using LineIoctlFn = int (*)(int fd, unsigned long request, int bits);
void SetLineIoctlForTesting(LineIoctlFn fn);

// Seam for the output queue (TIOCOUTQ, then tcflush(TCOFLUSH)): a pty never reports queued
// output, so tests install a queue of their own. Returns what was discarded.
using OutputDiscardFn = std::uint32_t (*)(int fd);
void SetOutputDiscardForTesting(OutputDiscardFn fn);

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
