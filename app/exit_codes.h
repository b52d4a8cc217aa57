// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

// Every exit code of the program, in one place: --help, the README and the manual page list
// the same ones.

namespace app {

inline constexpr int kRunAllReplies = 0; // every expected reply came (or nothing was expected)
inline constexpr int kRunReplyMissing = 1; // a reply did not come (or came damaged)
inline constexpr int kRunReplyMismatch = 3; // a reply was not the one expected (--expect)
// Otherwise a pass, but the line was lost and came back during the run (--on-unplug wait).
inline constexpr int kRunPassedAcrossGaps = 4;
// The port could not be opened or stopped taking bytes, or the run's output could not be
// written.
inline constexpr int kRunPortTrouble = 2;
inline constexpr int kUsageExitCode = 64; // a bad option or a bad byte list (EX_USAGE)

// A run ended by a signal, as the shell reports a program killed by it: 130 after Ctrl+C
// (SIGINT), 143 after SIGTERM, 129 after SIGHUP. Such a run is never a pass.
constexpr int InterruptedExitCode(int signal)
{
    return 128 + signal;
}

// Of two lines' codes, the one that says more is wrong: a signal, then the port, then a
// reply that differed, then a missing reply, then a pass across gaps, then success.
constexpr int WorstExitCode(int a, int b)
{
    const auto rank = [](int code) {
        if (code >= 128)
            return 5;
        if (code == kUsageExitCode)
            return 6;
        return code == kRunPortTrouble     ? 4
            : code == kRunReplyMismatch    ? 3
            : code == kRunReplyMissing     ? 2
            : code == kRunPassedAcrossGaps ? 1
                                           : 0;
    };
    return rank(b) > rank(a) ? b : a;
}

} // namespace app
