// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The terminal settings as the kernel's termios2 has them (any rate, with BOTHER). Kept in a
// file of its own: <asm/termbits.h> and glibc's <termios.h> define the same names and cannot
// meet in one translation unit.

#include "serial/line.h"

#include <cstdint>

namespace serial::tty {

// A terminal's whole settings, as found, to be put back at close.
struct Saved
{
    alignas(8) unsigned char bytes[64] = {};
    bool valid = false;
};
bool Save(int fd, Saved &saved);
void Restore(int fd, const Saved &saved);

// A termios2's flags and speeds as plain numbers, so that what sets and reads them can be
// checked bit by bit without a terminal.
struct Bits
{
    std::uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    std::uint32_t ispeed = 0, ospeed = 0;
};
// `t`, as found on a terminal, made raw with `settings` (what Configure asks of the driver).
void Encode(const LineSettings &settings, bool markErrors, Bits &t);
// What a terminal set to `t` runs at.
Applied Decode(const Bits &t);

// Sets the terminal raw with `settings` (any rate from kMinRate to kMaxRate) and reads back
// what the driver took into `applied`. `markErrors`: bytes with a parity or framing error and
// a BREAK arrive marked (PARMRK), a real 0xFF doubled. Returns 0, or errno when even the
// setting failed.
int Configure(int fd, const LineSettings &settings, bool markErrors, Applied &applied);

// What the terminal `fd` is set to now (its rate, framing and flow control), as the driver
// reports it. false when it is no terminal.
bool Read(int fd, Applied &applied);

// TIOCGICOUNT, where the driver has it.
std::optional<LineCounters> Counters(int fd);

} // namespace serial::tty
