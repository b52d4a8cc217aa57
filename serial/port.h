// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The one serial connection of the program. Plain functions over file-static state; they
// never show anything and report trouble only through Status and, for a failed open, a
// description of why as data, so the window decides when and how to tell the user. POSIX
// only: this layer links no Qt and reads no configuration of its own.

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

// The program-wide trouble code, one byte. Handlers that begin work reset it; the report
// timer reads it.
enum StatusCode : std::uint8_t {
    kStatusOk = 0,
    kStatusOpenFailed = 1, // the port could not be opened, or stopped taking bytes
    kStatusNoReply = 2, // no reply byte in time
    kStatusBadByte = 3,
    kStatusBadInterval = 4,
};
extern std::uint8_t Status;

// True while the connection is open. The window sets it after a successful OpenPort;
// ClosePort (also the internal close after the device vanished) clears it.
extern bool PortOpen;

inline constexpr int kPortCount = 4;
inline constexpr int kReplyTimeoutMs = 4000;

// The line rates of the rate list (the table itself, with the termios speeds, is in
// port.cpp and checked against this count there).
inline constexpr int kRateCount = 8;

// Line rate in bits per second for a rate index 0..7, or 0 outside the table.
int RateForIndex(int rateIndex);

// Why an open failed. The window phrases it; the port layer only knows the facts.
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

// The device each port index stands for, asked at every OpenPort. The program installs it
// (from its command line, environment, configuration file and the ports found); empty means
// no device. Tests install their own.
using DeviceResolver = std::function<std::string(int portIndex)>;
void SetDeviceResolver(DeviceResolver resolver);
std::string DevicePath(int portIndex);

// Opens the device of the port index. A local device: exclusively, raw 8N1 at the indexed
// rate, no flow control, both lines off, both queues flushed. Refuses, touching nothing, a device
// that another program holds (flock, TIOCEXCL, a UUCP lock file, or for a real serial device any
// other process that has it open), a system console, this program's own terminal and a pty
// multiplexer. While open, a UUCP lock file of ours names the port. On failure sets Status
// to 1, leaves the connection closed and keeps the reason for LastOpenError(). Blocks only
// for the open itself. Must be called while the connection is closed.
// A network line ("rfc2217://host:port", "tcp://host:port", see net_line.h) is connected
// within 3 s; over RFC 2217 the rate and 8N1 count as set only once the server confirms
// them, no flow control and both lines off are asked for, and the far buffers purged.
void OpenPort(int portIndex, int rateIndex);
void OpenDevice(const std::string &path, int rateIndex);

// Why the last open failed; kind None after a successful one.
const OpenError &LastOpenError();

// Clears the exclusive flag (TIOCEXCL) that a program which ended abruptly left on the
// terminal `path`, as long as no process is seen holding it; touches nothing else (no lines,
// no settings). Only root gets past the flag to clear it. `error` holds errno for Failed.
enum class ClearResult { Cleared, NotExclusive, Held, NotPermitted, Failed };
ClearResult ClearExclusive(const std::string &path, int &error, pid_t &holder);

// Drops both lines, discards queued bytes, puts back the line settings found at open, gives
// back the exclusivity and the lock file we took, and closes. Does nothing on a closed
// connection. Also runs when the process exits without closing (exit(), the X server gone).
void ClosePort();

// Writes one byte with one write(). Returns false when the byte did not go out: no open
// connection, the device is gone (the connection is then closed), or the line took nothing
// for kWriteStallMs. Nothing else is reported.
bool SendByte(std::uint8_t value);
inline constexpr int kWriteStallMs = 10000;
// Tests shorten the bound; 0 restores kWriteStallMs.
void SetWriteStallMsForTesting(int ms);

// Waits up to kReplyTimeoutMs for one byte and reads it with one read(). Without a byte in
// time, or with no open connection (returns at once), sets Status to 2. A vanished device
// also counts as a missing reply and closes the connection. Returns the last byte read on
// this connection (0 before the first), as the caller may store but must not count it.
std::uint8_t ReceiveByte();

// Discards bytes that arrived while nothing was waiting for them, so a run's replies belong
// to its own bytes. Does nothing on a closed connection.
void DiscardInput();

// Discards bytes written but still queued for the line, so the line goes quiet at once.
// Returns how many were discarded (0 when the driver does not tell, as a pty).
std::uint32_t DiscardOutput();

// Waits while the driver still holds bytes for the line and the line keeps taking them:
// gives up when nothing has left for 2 s, or when `keepWaiting` says so (checked every
// 10 ms). For a run that ends normally, so that its last bytes reach the device.
void DrainOutput(const std::function<bool()> &keepWaiting);

// Whether the open connection still reaches the device it was opened on: false after a
// hang-up (an unplugged adapter), or when its path now names another device.
bool PortAlive();

// Switch RTS / DTR: off == true drops the line, false asserts it. No effect while closed;
// a port without modem lines (a pty) is not an error.
void SetRtsLine(bool off);
void SetDtrLine(bool off);

// The descriptor of the open connection, or -1. For tests and diagnostics only.
int PortFd();

// While a read waits for its reply (or a write for room in a full queue), the program may
// keep its window alive: the hook is called at least every kWaitServiceMs, also between
// replies that come quickly. It must not touch the connection. Returning false gives the wait
// up (the program is quitting): the read then counts as missing, the write as not sent.
using WaitHook = std::function<bool()>;
void SetWaitHook(WaitHook hook);
inline constexpr int kWaitServiceMs = 20;

// Seam for the two modem-line ioctls (TIOCMBIS / TIOCMBIC with TIOCM_RTS / TIOCM_DTR bits):
// tests install a recorder, since ptys have no modem lines. nullptr restores the real ioctl.
using LineIoctlFn = int (*)(int fd, unsigned long request, int bits);
void SetLineIoctlForTesting(LineIoctlFn fn);

// Seam for the output queue (TIOCOUTQ, then tcflush(TCOFLUSH)): a pty never reports queued
// output, so tests install a queue of their own. Returns what was discarded.
using OutputDiscardFn = std::uint32_t (*)(int fd);
void SetOutputDiscardForTesting(OutputDiscardFn fn);
