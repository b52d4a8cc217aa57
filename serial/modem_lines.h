// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// The modem lines beyond switching RTS and DTR: a BREAK of a chosen length, a pulse on RTS
// or DTR, and a check that the input lines follow the outputs the way a wiring says (a
// loopback plug joins RTS to CTS and DTR to DSR and DCD). Waits end early when `cancelFd`
// (an eventfd or a pipe, or -1) becomes readable.

#include "serial/line.h"

#include <optional>
#include <string_view>
#include <sys/ioctl.h>
#include <vector>

namespace serial {

// How the far end joins the inputs to the outputs.
enum class Wiring {
    LoopbackPlug, // RTS to CTS, DTR to DSR and DCD (RI reported, not expected)
    DtrDsr, // DTR to DSR only
    None, // nothing expected: the check only reports
};
std::optional<Wiring> ParseWiring(std::string_view text); // "loopback-plug", "dtr-dsr", "none"

inline constexpr int kInputLines[] = {TIOCM_CTS, TIOCM_DSR, TIOCM_CD, TIOCM_RI};
const char *InputName(int bit); // "CTS", "DSR", "DCD", "RI"
const char *OutputName(int bit); // "RTS", "DTR"

inline constexpr int kMinPulseMs = 10;
inline constexpr int kMaxPulseMs = 10000;
inline constexpr int kMinBreakMs = 1;
inline constexpr int kMaxBreakMs = 60000;
inline constexpr int kDefaultBreakMs = 250;

enum class Done { Done, Cancelled, Failed };

// BREAK on for `ms`, then off. Failed where the line cannot send one (a pseudo-terminal, a
// raw TCP line): nothing was sent.
Done SendBreak(Line &line, int ms, int cancelFd);

// RTS or DTR (`bit`) switched away from `asserted` for `ms`, then back as it was. Failed
// where the line has no modem lines: nothing was switched.
Done Pulse(Line &line, int bit, bool asserted, int ms, int cancelFd);

// One input line as the check saw it.
struct InputResult
{
    int input = 0; // TIOCM_CTS...
    int expected = 0; // the output it should follow by the wiring (TIOCM_RTS, TIOCM_DTR), or 0
    int followed = 0; // the output it did follow through every state, or 0
    bool stuckOn = false; // when it followed nothing: on throughout (else off, or changing)
    double ms = 0; // the longest it took to follow, when it followed
    bool ok() const { return expected == 0 || (followed == expected && ms <= kFollowMs); }
    static constexpr double kFollowMs = 100;
};

struct LineCheck
{
    Done done = Done::Done; // Failed: the port reports no input lines (a pty, a raw TCP line)
    std::vector<InputResult> inputs; // in the order of kInputLines
    bool passed() const;
};

// Switches RTS and DTR through their four states (and back to both off), watching each
// input for `windowMs` after every switch, and up to kSlowWindows times as long while an
// input the wiring ties to an output has not reached its level: one that follows late is
// timed, not taken for a missing line.
inline constexpr int kSlowWindows = 5;
LineCheck CheckLines(Line &line, Wiring wiring, int cancelFd, int windowMs = 100);

} // namespace serial
