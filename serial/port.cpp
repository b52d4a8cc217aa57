// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/port.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <sys/ioctl.h>

std::uint8_t Status = kStatusOk;
bool PortOpen = false;

namespace serial {

namespace {

constexpr int kLineRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
static_assert(std::size(kLineRates) == kRateCount);

// The window's connection. Used from the window's thread only, except while borrowed.
struct Connection
{
    std::unique_ptr<Line> line;
    std::uint8_t lastRead = 0;
    std::function<void()> endBorrow; // set while a run on another thread uses the line
};

Connection g_connection;
OpenError g_error;
DeviceResolver g_resolver;
int g_writeStallMs = kWriteStallMs;

// exit() from anywhere (Qt ends the process that way when the X server goes) must still
// give the port back as we found it: lines, settings, exclusivity, lock file.
void closeAtExit()
{
    ClosePort();
}

void install(OpenResult opened)
{
    g_error = std::move(opened.error);
    if (!opened.line) {
        Status = kStatusOpenFailed;
        return;
    }
    g_connection.line = std::move(opened.line);
    g_connection.lastRead = 0;
    static const bool atExit = std::atexit(&closeAtExit) == 0;
    (void)atExit;
}

// The device went away under us (unplugged adapter, closed pty master). Holding the fd
// would keep a re-plugged USB adapter from getting its old name back.
void dropVanished()
{
    ClosePort();
}

Line *usable()
{
    return g_connection.endBorrow ? nullptr : g_connection.line.get();
}

} // namespace

int RateForIndex(int rateIndex)
{
    return rateIndex >= 0 && rateIndex < kRateCount ? kLineRates[rateIndex] : 0;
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

void OpenDevice(const std::string &path, int rateIndex)
{
    LineSettings settings;
    settings.bitsPerSecond = RateForIndex(rateIndex);
    OpenDevice(path, settings);
}

void OpenDevice(const std::string &path, const LineSettings &settings)
{
    if (g_connection.line)
        ClosePort(); // never leak a descriptor, even if a caller forgot to close first
    install(OpenLine(path, settings));
}

void AdoptOpened(OpenResult opened)
{
    if (g_connection.line)
        ClosePort();
    install(std::move(opened));
}

void DiscardInput()
{
    if (Line *line = usable())
        line->purgeInput();
}

std::uint32_t DiscardOutput()
{
    Line *line = usable();
    return line ? line->discardOutput() : 0;
}

bool PortAlive()
{
    Line *line = usable();
    return line && line->alive();
}

int PortFd()
{
    return g_connection.line ? g_connection.line->fd() : -1;
}

std::optional<Applied> PortApplied()
{
    if (!g_connection.line)
        return std::nullopt;
    return g_connection.line->applied();
}

Line *BorrowLine(std::function<void()> end)
{
    if (!g_connection.line || g_connection.endBorrow)
        return nullptr;
    g_connection.endBorrow = std::move(end);
    return g_connection.line.get();
}

void GiveBackLine()
{
    g_connection.endBorrow = nullptr;
}

std::optional<int> PortModemInputs()
{
    if (!g_connection.line)
        return std::nullopt;
    // While nobody else uses the line, take in what a server says of its modem lines.
    if (!g_connection.endBorrow)
        g_connection.line->pump();
    return g_connection.line->modemInputs();
}

int PortLowLatency(bool on)
{
    return g_connection.line ? g_connection.line->setLowLatency(on) : ENODEV;
}

void SetWriteStallMsForTesting(int ms)
{
    g_writeStallMs = ms > 0 ? ms : kWriteStallMs;
}

} // namespace serial

using namespace serial;

void OpenPort(int portIndex, int rateIndex)
{
    OpenDevice(DevicePath(portIndex), rateIndex);
}

void ClosePort()
{
    if (g_connection.endBorrow) {
        // A run still uses the line: it ends first, and gives it back.
        const auto end = std::move(g_connection.endBorrow);
        g_connection.endBorrow = nullptr;
        end();
    }
    g_connection.line.reset();
    g_connection.lastRead = 0;
    PortOpen = false;
}

bool SendByte(std::uint8_t value)
{
    Line *line = usable();
    if (!line)
        return false;
    switch (SendOne(*line, value, g_writeStallMs, -1)) {
    case Sent::Sent:
        return true;
    case Sent::Gone:
        dropVanished(); // EIO and friends: unplugged
        return false;
    case Sent::Stalled:
    case Sent::Cancelled:
        return false;
    }
    return false;
}

std::uint8_t ReceiveByte()
{
    Line *line = usable();
    if (!line) {
        Status = kStatusNoReply;
        return g_connection.lastRead;
    }
    std::uint8_t byte = 0;
    Mark mark = Mark::Good;
    switch (ReceiveOne(*line, DeadlineAfterMs(kReplyTimeoutMs), -1, byte, mark)) {
    case Received::Byte:
        if (mark != Mark::Good)
            break; // damaged on the wire: no reply to count
        g_connection.lastRead = byte;
        return byte;
    case Received::Gone: {
        // read()==0, EIO or a hang-up: the device is gone, and the connection with it.
        const std::uint8_t previous = g_connection.lastRead;
        Status = kStatusNoReply;
        dropVanished();
        return previous;
    }
    case Received::TimedOut:
    case Received::Cancelled:
        break;
    }
    Status = kStatusNoReply;
    return g_connection.lastRead;
}

void SetRtsLine(bool off)
{
    if (Line *line = usable())
        line->setModemLines(TIOCM_RTS, !off);
}

void SetDtrLine(bool off)
{
    if (Line *line = usable())
        line->setModemLines(TIOCM_DTR, !off);
}
