// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT
#pragma once

class PortMap;
struct CommandLine;

// Exit codes of a run without a window.
inline constexpr int kRunAllReplies = 0;
inline constexpr int kRunReplyMissing = 1;
inline constexpr int kRunPortTrouble = 2;

// Runs the cycles the window would run, with the settings of the command line, on standard
// output the trace (if asked) and a summary. Needs no display. Ctrl+C (or SIGTERM) ends the
// run at the current byte, and the summary is still printed. Returns the exit code.
int RunHeadless(const CommandLine &commandLine, const PortMap &ports);
