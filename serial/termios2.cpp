// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#include "serial/termios2.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace serial::tty {

// Sets a terminal to raw mode at a requested rate and framing through the kernel's termios2
// ioctls, and reports what the driver really holds afterwards. Configure fetches the current
// settings, has Encode rewrite them as plain numbers, writes them back, then lets Read and Decode
// turn a fresh copy into an Applied. Save must run before Configure, since Restore can only put
// back the bytes it stored. Those bytes are an opaque buffer, so a termios2 that outgrew it has to
// stop the build here.
static_assert(sizeof(termios2) <= sizeof(Saved::bytes));

// On failure `valid` is false and the bytes are left alone, which later turns Restore into a no-op
// instead of writing zeroed settings to the terminal.
bool Save(int fd, Saved &saved)
{
    termios2 t{};
    saved.valid = ::ioctl(fd, TCGETS2, &t) == 0;
    if (saved.valid)
        std::memcpy(saved.bytes, &t, sizeof t);
    return saved.valid;
}

void Restore(int fd, const Saved &saved)
{
    if (!saved.valid)
        return;
    termios2 t{};
    std::memcpy(&t, saved.bytes, sizeof t);
    ::ioctl(fd, TCSETS2, &t);
}

namespace {

tcflag_t sizeFlag(int bits)
{
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// CSIZE masks a two-bit field with four values, so the default branch is exactly CS8.
int sizeBits(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

// CMSPAR changes what PARODD means: with it the parity bit is fixed, at 1 (mark) if PARODD is set
// and at 0 (space) if not. It counts only while PARENB is on.
Parity parityOf(tcflag_t cflag)
{
    if (!(cflag & PARENB))
        return Parity::None;
    if (cflag & CMSPAR)
        return cflag & PARODD ? Parity::Mark : Parity::Space;
    return cflag & PARODD ? Parity::Odd : Parity::Even;
}

// Matches exactly, without rounding to a neighbour: 115200 gives B115200, 250000 gives BOTHER, and
// the kernel then takes the rate from the speed fields.
tcflag_t standardSpeed(int bps)
{
    struct Speed
    {
        int bps;
        tcflag_t flag;
    };
    static constexpr Speed kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Speed &sp : kSpeeds) {
        if (sp.bps == bps)
            return sp.flag;
    }
    return BOTHER;
}

} // namespace

// Bits carries these flags and speeds as 32-bit numbers; equal sizes mean that copying either way
// loses nothing.
static_assert(sizeof(tcflag_t) == sizeof(std::uint32_t)
              && sizeof(speed_t) == sizeof(std::uint32_t));

void Encode(const LineSettings &s, bool markErrors, Bits &t)
{
    // Raw, as cfmakeraw makes it, and everything the previous user may have left that would
    // change the bytes: a leftover IXOFF injects 0x11/0x13, a leftover CRTSCTS stalls writes
    // and lets the driver own RTS.
    t.iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL
                                      | IXON | IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    t.oflag &= ~static_cast<tcflag_t>(OPOST);
    t.lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Size and rate are multi-bit fields, so they must be cleared before new values are ORed in: a
    // leftover CS6 combined with CS7 would read as CS8. The shifted CBAUD is the separate input
    // rate; left at zero, input follows the output rate.
    t.cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD
                                      | (CBAUD << IBSHIFT));
    // CLOCAL ignores the carrier line, CREAD turns the receiver on, and HUPCL drops the modem
    // lines at the last close.
    t.cflag |= sizeFlag(s.framing.dataBits) | CLOCAL | CREAD | HUPCL;
    switch (s.framing.parity) {
    case Parity::None:
        break;
    case Parity::Even:
        t.cflag |= PARENB;
        break;
    case Parity::Odd:
        t.cflag |= PARENB | PARODD;
        break;
    case Parity::Mark:
        t.cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        t.cflag |= PARENB | CMSPAR;
        break;
    }
    if (s.framing.stopBits == 2)
        t.cflag |= CSTOPB;
    if (s.flow == Flow::RtsCts)
        t.cflag |= CRTSCTS;
    else if (s.flow == Flow::XonXoff)
        t.iflag |= IXON | IXOFF;
    // Marking works only because IGNBRK, BRKINT and IGNPAR were cleared above; they would discard
    // or divert the damaged input before it could be marked.
    if (markErrors)
        t.iflag |= INPCK | PARMRK;
    // The same rate both ways: a standard speed where there is one (so that programs that
    // know only those read it back), BOTHER with the number itself otherwise.
    t.cflag |= standardSpeed(s.bitsPerSecond);
    t.ospeed = t.ispeed = static_cast<speed_t>(s.bitsPerSecond);
}

Applied Decode(const Bits &t)
{
    Applied applied;
    // Beyond any rate asked for, and never read as a negative one.
    applied.bitsPerSecond = static_cast<int>(
        std::min<speed_t>(t.ospeed, static_cast<speed_t>(std::numeric_limits<int>::max())));
    applied.framing.dataBits = sizeBits(t.cflag);
    applied.framing.parity = parityOf(t.cflag);
    applied.framing.stopBits = t.cflag & CSTOPB ? 2 : 1;
    // Only both XON/XOFF bits together count as XonXoff. A driver that kept just one reads back as
    // None, so the caller's comparison sees the difference.
    applied.flow = t.cflag & CRTSCTS                   ? Flow::RtsCts
        : (t.iflag & (IXON | IXOFF)) == (IXON | IXOFF) ? Flow::XonXoff
                                                       : Flow::None;
    return applied;
}

namespace {

// The values are positional and must follow the order of Bits' members, input speed before output
// speed.
Bits bitsOf(const termios2 &t)
{
    return {t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, t.c_ispeed, t.c_ospeed};
}

} // namespace

int Configure(int fd, const LineSettings &s, bool markErrors, Applied &applied)
{
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return errno;
    // Starting from the terminal's own settings keeps the flags and control characters that Encode
    // does not touch.
    Bits bits = bitsOf(t);
    Encode(s, markErrors, bits);
    t.c_iflag = bits.iflag;
    t.c_oflag = bits.oflag;
    t.c_cflag = bits.cflag;
    t.c_lflag = bits.lflag;
    t.c_ispeed = bits.ispeed;
    t.c_ospeed = bits.ospeed;
    // With both at zero a read() returns at once, waiting neither for a number of bytes nor for a
    // timer.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return errno;
    // The driver reports success when it took only part of the request: only reading back
    // says what the line runs at.
    return Read(fd, applied) ? 0 : errno;
}

// `applied` is written only on success; on failure errno is still that of the ioctl, which
// Configure returns.
bool Read(int fd, Applied &applied)
{
    termios2 back{};
    if (::ioctl(fd, TCGETS2, &back) != 0)
        return false;
    applied = Decode(bitsOf(back));
    return true;
}

std::optional<LineCounters> Counters(int fd)
{
    serial_icounter_struct c{};
    if (::ioctl(fd, TIOCGICOUNT, &c) != 0)
        return std::nullopt;
    LineCounters out;
    out.frame = static_cast<std::uint64_t>(c.frame);
    out.parity = static_cast<std::uint64_t>(c.parity);
    out.overrun = static_cast<std::uint64_t>(c.overrun);
    out.brk = static_cast<std::uint64_t>(c.brk);
    out.bufferOverrun = static_cast<std::uint64_t>(c.buf_overrun);
    return out;
}

} // namespace serial::tty
