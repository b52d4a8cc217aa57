// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The one serial connection of the program. Plain functions over file-static state; they
// never show anything and report trouble only through Status, so the window decides when
// and how to tell the user. POSIX only: this layer links no Qt.

#include <cstdint>
#include <string>

// Program-wide trouble code: 0 none, 1 the port could not be opened (or stopped taking
// bytes), 2 no reply byte in time, 3 a bad byte value, 4 a bad pause. Handlers that begin
// work reset it; the report timer reads it.
extern std::uint8_t Status;

// True while the connection is open. The window sets it after a successful OpenPort;
// ClosePort (also the internal close after the device vanished) clears it.
extern bool PortOpen;

inline constexpr int kPortCount = 4;
inline constexpr int kRateCount = 8;
inline constexpr int kReplyTimeoutMs = 4000;

// Line rate in bits per second for a rate index 0..7, or 0 outside that range.
int RateForIndex(int rateIndex);

// Device path for a port index 0..3: ORVANE_COM1..ORVANE_COM4 when set and not empty,
// otherwise /dev/ttyS0../dev/ttyS3. Empty for an index outside 0..3.
std::string DevicePath(int portIndex);

// Opens the port exclusively (flock, TIOCEXCL, UUCP lock files of other programs), raw 8N1
// at the indexed rate, no flow control, both lines off, both queues flushed. On failure sets
// Status to 1, leaves the connection closed and keeps a one-line reason for OpenPortError().
// Blocks only for the open itself. Must be called while the connection is closed.
void OpenPort(int portIndex, int rateIndex);

// Why the last OpenPort failed, naming the device ("Permission denied for /dev/ttyS0 ...").
// Empty after a successful open.
const std::string &OpenPortError();

// Drops both lines, discards queued bytes, gives back the exclusivity we took and closes.
// Does nothing on a closed connection.
void ClosePort();

// Writes one byte with one write(). Returns false when the byte did not go out: no open
// connection, the device is gone (the connection is then closed), or the line took nothing
// for kWriteStallMs. Nothing else is reported.
bool SendByte(std::uint8_t value);
inline constexpr int kWriteStallMs = 10000;

// Waits up to kReplyTimeoutMs for one byte and reads it with one read(). Without a byte in
// time, or with no open connection (returns at once), sets Status to 2. A vanished device
// also counts as a missing reply and closes the connection. Returns the last byte read on
// this connection (0 before the first), as the caller may store but must not count it.
std::uint8_t ReceiveByte();

// Discards bytes that arrived while nothing was waiting for them, so a run's replies belong
// to its own bytes. Does nothing on a closed connection.
void DiscardInput();

// Switch RTS / DTR: off == true drops the line, false asserts it. No effect while closed;
// a port without modem lines (a pty) is not an error.
void SetRtsLine(bool off);
void SetDtrLine(bool off);

// The descriptor of the open connection, or -1. For tests and diagnostics only.
int PortFd();

// Seam for the two modem-line ioctls (TIOCMBIS / TIOCMBIC with TIOCM_RTS / TIOCM_DTR bits):
// tests install a recorder, since ptys have no modem lines. nullptr restores the real ioctl.
using LineIoctlFn = int (*)(int fd, unsigned long request, int bits);
void SetLineIoctlForTesting(LineIoctlFn fn);
