// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The window's serial connection, under the names the window's code is written against
// (OpenPort, SendByte, Status...): a thin face over one serial::Line. The face never shows
// anything and reports trouble only through Status and, for a failed open, a description of
// why as data, so the window decides when and how to tell the user. A run on another thread
// may borrow the line; the face then leaves it alone until it is given back. POSIX only: this
// layer links no Qt and reads no configuration of its own.

#include "serial/line.h"

#include <cstdint>
#include <functional>
#include <string>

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

// Opens the device of the port index at the rate of the rate index (see serial::OpenDevice).
void OpenPort(int portIndex, int rateIndex);

// Gives back everything the connection took (lines dropped, queued bytes discarded, the
// settings found at open put back, exclusivity and lock files returned) and closes it. A run
// that borrowed the line is ended first. Does nothing on a closed connection. Also runs when
// the process exits without closing (exit(), the X server gone).
void ClosePort();

// Writes one byte with one write(). Returns false when the byte did not go out: no open
// connection, the device is gone (the connection is then closed), or the line took nothing
// for serial::kWriteStallMs. Nothing else is reported.
bool SendByte(std::uint8_t value);

// Waits up to serial::kReplyTimeoutMs for one byte and reads it with one read(). Without a
// byte in time, or with no open connection (returns at once), sets Status to 2. A vanished
// device also counts as a missing reply and closes the connection. Returns the last byte read
// on this connection (0 before the first), as the caller may store but must not count it.
std::uint8_t ReceiveByte();

// Switch RTS / DTR: off == true drops the line, false asserts it. No effect while closed;
// a port without modem lines (a pty) is not an error.
void SetRtsLine(bool off);
void SetDtrLine(bool off);

namespace serial {

inline constexpr int kPortCount = 4; // Com1 to Com4
inline constexpr int kRateCount = 8; // the rates of the rate list

// Line rate in bits per second for a rate index 0..7, or 0 outside the table.
int RateForIndex(int rateIndex);

// The device each port index stands for, asked at every OpenPort. The program installs it
// (from its command line, environment, configuration file and the ports found); empty means
// no device. Tests install their own.
using DeviceResolver = std::function<std::string(int portIndex)>;
void SetDeviceResolver(DeviceResolver resolver);
std::string DevicePath(int portIndex);

// Opens `path` as the connection (closing one that is open first), at the rate of the rate
// index: see serial::OpenLine. On failure sets Status to 1, leaves the connection closed and
// keeps the reason for LastOpenError().
void OpenDevice(const std::string &path, int rateIndex);
// The same with every line setting given.
void OpenDevice(const std::string &path, const LineSettings &settings);

// Installs a line opened elsewhere (off the window's thread) as the connection, or its
// failure as OpenDevice would.
void AdoptOpened(OpenResult opened);

// Why the last open failed; kind None after a successful one.
const OpenError &LastOpenError();

// Discards bytes that arrived while nothing was waiting for them, so a run's replies belong
// to its own bytes. Does nothing on a closed connection.
void DiscardInput();

// Discards bytes written but still queued for the line, so the line goes quiet at once.
// Returns how many were discarded (0 when the driver does not tell, as a pty).
std::uint32_t DiscardOutput();

// Whether the open connection still reaches the device it was opened on: false after a
// hang-up (an unplugged adapter), or when its path now names another device.
bool PortAlive();

// The descriptor of the open connection, or -1. For tests and diagnostics only.
int PortFd();

// What the open connection really runs at (read back after opening), if one is open.
std::optional<Applied> PortApplied();

// The connection's line for a run on another thread, or nullptr when none is open. Until
// GiveBackLine(), the face touches the line no more; ClosePort() first calls `end`, which
// must end that run and return only once it no longer uses the line.
Line *BorrowLine(std::function<void()> end);
void GiveBackLine();
// The open line's input lines (see Line::modemInputs); nothing when no port is open. Also
// while a run has the line.
std::optional<int> PortModemInputs();

// Low latency on the open connection (see Line::setLowLatency), for the face's runs: on
// before one starts, off once it has ended. 0, or why not; ENODEV when no port is open.
int PortLowLatency(bool on);

// Tests shorten the write bound; 0 restores kWriteStallMs.
void SetWriteStallMsForTesting(int ms);

} // namespace serial
